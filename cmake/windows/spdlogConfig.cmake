# spdlog for the Windows build, header-only, on fmt header-only: Debian's headers, copied into the
# libs cache (Debian's spdlog is built for fmt as a separate library, hence SPDLOG_FMT_EXTERNAL).
if(NOT TARGET spdlog::spdlog)
  add_library(spdlog::spdlog INTERFACE IMPORTED)
  set_target_properties(spdlog::spdlog PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES ${HALVEX_WINDOWS_LIBS}/include
                        INTERFACE_COMPILE_DEFINITIONS "SPDLOG_FMT_EXTERNAL;FMT_HEADER_ONLY")
endif()
