# The static libcurl (Schannel, HTTP/2 through nghttp2) of scripts/windows-deps, with the system
# libraries it needs.
find_package(ZLIB REQUIRED)
if(NOT TARGET CURL::libcurl)
  add_library(CURL::libcurl STATIC IMPORTED)
  set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION ${ks_deps_prefix}/lib/libcurl.a
    INTERFACE_INCLUDE_DIRECTORIES ${ks_deps_prefix}/include
    INTERFACE_COMPILE_DEFINITIONS "CURL_STATICLIB;NGHTTP2_STATICLIB"
    INTERFACE_LINK_LIBRARIES
      "${ks_deps_prefix}/lib/libnghttp2.a;ZLIB::ZLIB;bcrypt;crypt32;ws2_32;normaliz;advapi32;iphlpapi;secur32")
endif()
set(CURL_FOUND TRUE)
set(CURL_INCLUDE_DIRS ${ks_deps_prefix}/include)
