# Boost's headers (Asio, Beast) for the Windows build: header-only, from the host's package.
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${KS_HOST_HEADERS}
    INTERFACE_COMPILE_DEFINITIONS "WIN32_LEAN_AND_MEAN;NOMINMAX"
    INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
endif()
file(STRINGS /usr/include/boost/version.hpp ks_boost_version_line REGEX "#define BOOST_LIB_VERSION ")
string(REGEX REPLACE ".*\"([0-9]+)_([0-9]+).*" "\\1.\\2" Boost_VERSION "${ks_boost_version_line}")
set(Boost_INCLUDE_DIRS ${KS_HOST_HEADERS})
set(Boost_FOUND TRUE)
