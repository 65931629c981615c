# The static libcurl (Schannel, HTTP/2 through nghttp2) of scripts/windows-deps, with the system
# libraries it needs.
find_package(ZLIB REQUIRED)
if(NOT TARGET CURL::libcurl)
  add_library(CURL::libcurl STATIC IMPORTED)
  set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION ${KS_WINDOWS_DEPS_PREFIX}/lib/libcurl.a
    INTERFACE_INCLUDE_DIRECTORIES ${KS_WINDOWS_DEPS_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS "CURL_STATICLIB;NGHTTP2_STATICLIB"
    INTERFACE_LINK_LIBRARIES
      "${KS_WINDOWS_DEPS_PREFIX}/lib/libnghttp2.a;ZLIB::ZLIB;bcrypt;crypt32;ws2_32;normaliz;advapi32;iphlpapi;secur32")
endif()
set(CURL_FOUND TRUE)
set(CURL_INCLUDE_DIRS ${KS_WINDOWS_DEPS_PREFIX}/include)
