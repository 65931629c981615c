# The Windows build's libraries: the header-only Boost and nlohmann-json from the host's Debian
# packages (through a folder that exposes only them, since the host's own C headers must never
# reach the mingw compiler), zlib from the mingw sysroot, and the static libcurl and nghttp2
# that scripts/windows-deps builds once per machine.
set(KS_WINDOWS_DEPS_PREFIX "" CACHE PATH
    "Prefix of the mingw libcurl and nghttp2 (empty: built or found by scripts/windows-deps)")
set(ks_deps_prefix "${KS_WINDOWS_DEPS_PREFIX}")
if(NOT ks_deps_prefix)
  # Asked on every configure: quick when the cache holds the prefix of today's recipe.
  execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows-deps
    OUTPUT_VARIABLE ks_deps_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE ks_deps_result)
  if(NOT ks_deps_result EQUAL 0)
    message(FATAL_ERROR "scripts/windows-deps could not provide the Windows libcurl")
  endif()
endif()
if(NOT EXISTS "${ks_deps_prefix}/lib/libcurl.a")
  message(FATAL_ERROR "no libcurl.a in ${ks_deps_prefix}")
endif()

set(KS_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${KS_HOST_HEADERS})
foreach(dir boost nlohmann)
  file(CREATE_LINK /usr/include/${dir} ${KS_HOST_HEADERS}/${dir} SYMBOLIC)
endforeach()

# The find modules in cmake/windows answer find_package() for these libraries.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/windows)

# Big translation units (Asio, Beast) exceed COFF's section limit; everything is linked
# statically so that the program needs only the system's DLLs.
add_compile_options(-Wa,-mbig-obj)
add_link_options(-static -static-libgcc -static-libstdc++)
