# The static mingw libsodium of scripts/windows-deps.
if(NOT TARGET Sodium::sodium)
  add_library(Sodium::sodium STATIC IMPORTED)
  set_target_properties(Sodium::sodium PROPERTIES
    IMPORTED_LOCATION ${ks_sodium_prefix}/lib/libsodium.a
    INTERFACE_INCLUDE_DIRECTORIES ${ks_sodium_prefix}/include
    # Without it the headers declare every function as imported from a DLL.
    INTERFACE_COMPILE_DEFINITIONS "SODIUM_STATIC=1"
    INTERFACE_LINK_LIBRARIES "advapi32")
endif()
set(Sodium_FOUND TRUE)
