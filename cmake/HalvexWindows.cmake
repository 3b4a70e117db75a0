# The Windows executables' resources, link flags and runtime.

# Gives the Windows executable <target> its resources and the link flags Windows looks for: the
# application icon, a version resource and an application manifest (run as the invoking user,
# Windows 10 and 11, long paths, UTF-8 as the process code page; with DESKTOP also per-monitor
# DPI awareness), and
# the Terminal Server aware flag, without which a Remote Desktop session maps it into a
# compatibility mode. Debian's mingw-w64 embeds no default manifest, so this one is the only one.
#
#   halvex_windows_resources(<target> [DESKTOP])
#
# The ICO file is drawn by halvex-icon (tools/icon) with write_ico: by this build's own
# halvex-icon in a native build; a cross build cannot run its halvex-icon and is given the file
# that the host's halvex-icon drew, as HALVEX_ICO_FILE (make windows does this).
function(halvex_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DESKTOP" "" "")
  if(CMAKE_CROSSCOMPILING)
    if(NOT EXISTS "${HALVEX_ICO_FILE}")
      message(FATAL_ERROR "HALVEX_ICO_FILE must name the ICO file that the host's halvex-icon drew")
    endif()
    set(ico ${HALVEX_ICO_FILE})
  else()
    set(ico ${CMAKE_BINARY_DIR}/icons/halvex.ico)
    add_dependencies(${target} halvex_ico)
  endif()

  set(HALVEX_MANIFEST_NAME ${target})
  set(HALVEX_MANIFEST_VERSION
      ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  set(HALVEX_MANIFEST_DPI "")
  if(arg_DESKTOP)
    # Qt scales by itself per monitor; the console program draws nothing.
    set(dpi_settings "http://schemas.microsoft.com/SMI/2016/WindowsSettings")
    set(HALVEX_MANIFEST_DPI
        "\n      <dpiAwareness xmlns=\"${dpi_settings}\">PerMonitorV2</dpiAwareness>")
  endif()
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/halvex.manifest.in ${manifest} @ONLY)

  # The version resource: what Explorer's properties and the Apps list show, and how the next
  # installer tells a release that takes "quit" on its local server from an earlier one.
  if(arg_DESKTOP)
    set(HALVEX_VERSION_DESCRIPTION "Halvex")
  else()
    set(HALVEX_VERSION_DESCRIPTION "Halvex command line")
  endif()
  set(version_block ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/halvex.version.rc.in ${version_block} @ONLY)
  file(READ ${version_block} version_resource)

  # 1 and 24: CREATEPROCESS_MANIFEST_RESOURCE_ID and RT_MANIFEST.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  file(WRITE ${script}
       "IDI_ICON1 ICON \"${ico}\"\n1 24 \"${manifest}\"\n${version_resource}")
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS "${ico};${manifest}")
  target_sources(${target} PRIVATE ${script})
  target_link_options(${target} PRIVATE -Wl,--tsaware)
endfunction()

# Puts beside the Windows executables everything they need to start on a machine without Qt or
# mingw-w64: Qt's DLLs, the plugins Halvex uses (the Windows platform, the Windows style, the
# Schannel TLS backend) in the sub-folders where Qt looks for them, and the mingw runtime DLLs.
#
#   halvex_windows_runtime(<target> <folder>)   <target> depends on the copy
function(halvex_windows_runtime target folder)
  set(files)
  foreach(qt_library Core Gui Widgets Network)
    list(APPEND files $<TARGET_FILE:Qt6::${qt_library}>)
  endforeach()
  foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
      message(FATAL_ERROR "the mingw runtime ${runtime} was not found beside ${CMAKE_CXX_COMPILER}")
    endif()
    list(APPEND files ${found})
  endforeach()

  set(copies COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files} ${folder})
  foreach(plugin platforms:QWindowsIntegrationPlugin styles:QWindowsVistaStylePlugin
                 tls:QSchannelBackendPlugin)
    string(REPLACE ":" ";" parts ${plugin})
    list(GET parts 0 kind)
    list(GET parts 1 name)
    if(NOT TARGET Qt6::${name})
      message(FATAL_ERROR "Qt for Windows lacks the plugin ${name}")
    endif()
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/${kind}
         COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::${name}> ${folder}/${kind})
  endforeach()

  add_custom_target(halvex_windows_runtime ALL ${copies} COMMENT "Copying the Windows runtime DLLs"
                    VERBATIM)
  add_dependencies(${target} halvex_windows_runtime)
endfunction()
