# The Windows build's libraries: the header-only Boost and nlohmann-json from the host's Debian
# packages (through a folder that exposes only them, since the host's own C headers must never
# reach the mingw compiler), zlib from the mingw sysroot, and the static libcurl with nghttp2,
# libsodium and brotli that scripts/windows-deps builds once per machine, each in a prefix of
# its own.
set(KS_WINDOWS_DEPS_PREFIX "" CACHE PATH
    "Prefix of the mingw libcurl and nghttp2 (empty: built or found by scripts/windows-deps)")
set(KS_WINDOWS_SODIUM_PREFIX "" CACHE PATH "Prefix of the mingw libsodium (empty: windows-deps)")
set(KS_WINDOWS_BROTLI_PREFIX "" CACHE PATH "Prefix of the mingw brotli (empty: windows-deps)")
set(ks_deps_prefix "${KS_WINDOWS_DEPS_PREFIX}")
set(ks_sodium_prefix "${KS_WINDOWS_SODIUM_PREFIX}")
set(ks_brotli_prefix "${KS_WINDOWS_BROTLI_PREFIX}")
if(NOT ks_deps_prefix OR NOT ks_sodium_prefix OR NOT ks_brotli_prefix)
  # Asked on every configure: quick when the cache holds the prefixes of today's recipes.
  execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows-deps curl sodium brotli
    OUTPUT_VARIABLE ks_deps_found OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE ks_deps_result)
  if(NOT ks_deps_result EQUAL 0)
    message(FATAL_ERROR "scripts/windows-deps could not provide the Windows libraries")
  endif()
  string(REPLACE "\n" ";" ks_deps_found "${ks_deps_found}")
  list(GET ks_deps_found 0 ks_found_curl)
  list(GET ks_deps_found 1 ks_found_sodium)
  list(GET ks_deps_found 2 ks_found_brotli)
  if(NOT ks_deps_prefix)
    set(ks_deps_prefix "${ks_found_curl}")
  endif()
  if(NOT ks_sodium_prefix)
    set(ks_sodium_prefix "${ks_found_sodium}")
  endif()
  if(NOT ks_brotli_prefix)
    set(ks_brotli_prefix "${ks_found_brotli}")
  endif()
endif()
foreach(ks_lib curl:${ks_deps_prefix}/lib/libcurl.a sodium:${ks_sodium_prefix}/lib/libsodium.a
        brotli:${ks_brotli_prefix}/lib/libbrotlidec-static.a)
  string(REGEX REPLACE "^[a-z]+:" "" ks_lib_file "${ks_lib}")
  if(NOT EXISTS "${ks_lib_file}")
    message(FATAL_ERROR "missing ${ks_lib_file}")
  endif()
endforeach()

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

# ks_ship_windows_program(target): what ships is stripped, and its debug information stays in
# a file of its own beside it (<program>.debug, found by the debugger through the debug link).
# The one rule for every program this build ships.
function(ks_ship_windows_program target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}>
            $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --strip-unneeded
            --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Keeping the debug information of ${target} beside it"
    VERBATIM)
endfunction()
