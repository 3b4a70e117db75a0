# CLI11 for the Windows build: Debian's headers, copied into the libs cache.
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES ${HALVEX_WINDOWS_LIBS}/include)
endif()
