# ks_warnings(target): the project's warning set, errors in CI.
add_library(ks_warnings INTERFACE)
target_compile_options(ks_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion -Wimplicit-fallthrough>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 raises these falsely from inside libstdc++ at -O2; keep them visible, never fatal.
  target_compile_options(ks_warnings INTERFACE
    -Wno-error=restrict -Wno-error=array-bounds -Wno-error=stringop-overflow
    -Wno-error=maybe-uninitialized)
endif()
if(KS_WERROR)
  target_compile_options(ks_warnings INTERFACE -Werror)
endif()
