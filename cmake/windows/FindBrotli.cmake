# The static mingw brotli (decoder and encoder) of scripts/windows-deps.
if(NOT TARGET Brotli::brotli)
  add_library(Brotli::common STATIC IMPORTED)
  set_target_properties(Brotli::common PROPERTIES
    IMPORTED_LOCATION ${ks_brotli_prefix}/lib/libbrotlicommon-static.a
    INTERFACE_INCLUDE_DIRECTORIES ${ks_brotli_prefix}/include)
  foreach(part dec enc)
    add_library(Brotli::${part} STATIC IMPORTED)
    set_target_properties(Brotli::${part} PROPERTIES
      IMPORTED_LOCATION ${ks_brotli_prefix}/lib/libbrotli${part}-static.a
      INTERFACE_INCLUDE_DIRECTORIES ${ks_brotli_prefix}/include
      INTERFACE_LINK_LIBRARIES Brotli::common)
  endforeach()
  add_library(Brotli::brotli INTERFACE IMPORTED)
  set_target_properties(Brotli::brotli PROPERTIES INTERFACE_LINK_LIBRARIES "Brotli::dec;Brotli::enc")
endif()
set(Brotli_FOUND TRUE)
