# nlohmann/json for the Windows build: Debian's headers, copied into the libs cache.
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES ${HALVEX_WINDOWS_LIBS}/include)
endif()
