# nlohmann-json for the Windows build: header-only, from the host's package.
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${KS_HOST_HEADERS})
endif()
set(nlohmann_json_FOUND TRUE)
