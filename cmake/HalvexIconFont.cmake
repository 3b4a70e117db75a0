# Builds the stand-in icon font with fontTools from Debian's Material Icons font and copies it into
# each given folder; the library target depends on it so every program linking it finds it.
#
#   halvex_icon_font(<target> <folder>...)
function(halvex_icon_font target)
  set(folders ${ARGN})
  find_file(HALVEX_MATERIAL_TTF MaterialIcons-Regular.ttf
            PATHS /usr/share/fonts/truetype/material-design-icons-iconfont NO_DEFAULT_PATH)
  find_file(HALVEX_MATERIAL_CSS material-design-icons.css
            PATHS /usr/share/fonts-material-design-icons-iconfont/css NO_DEFAULT_PATH)
  # The system interpreter first: fontTools comes as a Debian package, and a python3 earlier on
  # PATH (a virtual environment, pyenv) may not have it.
  if(NOT HALVEX_FONT_PYTHON)
    find_program(path_python python3)
    foreach(candidate /usr/bin/python3 ${path_python})
      if(EXISTS ${candidate})
        execute_process(COMMAND ${candidate} -c "import fontTools" RESULT_VARIABLE rv
                        OUTPUT_QUIET ERROR_QUIET)
        if(rv EQUAL 0)
          set(HALVEX_FONT_PYTHON ${candidate} CACHE FILEPATH "python3 with fontTools")
          break()
        endif()
      endif()
    endforeach()
  endif()
  if(NOT HALVEX_FONT_PYTHON OR NOT HALVEX_MATERIAL_TTF OR NOT HALVEX_MATERIAL_CSS)
    message(WARNING "icon font: python3-fonttools or fonts-material-design-icons-iconfont is "
                    "missing (scripts/install-deps installs them); icons will show as boxes")
    return()
  endif()

  set(script ${PROJECT_SOURCE_DIR}/scripts/build-icon-font.py)
  list(GET folders 0 first)
  set(outputs ${first}/halvex-icons.ttf)
  set(copies)
  foreach(folder ${folders})
    if(NOT folder STREQUAL first)
      list(APPEND outputs ${folder}/halvex-icons.ttf)
      list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy ${first}/halvex-icons.ttf
           ${folder}/halvex-icons.ttf)
    endif()
  endforeach()
  set(make_dirs)
  foreach(folder ${folders})
    list(APPEND make_dirs COMMAND ${CMAKE_COMMAND} -E make_directory ${folder})
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    ${make_dirs}
    COMMAND ${HALVEX_FONT_PYTHON} ${script} ${HALVEX_MATERIAL_TTF} ${HALVEX_MATERIAL_CSS}
            ${first}/halvex-icons.ttf
    ${copies}
    DEPENDS ${script} ${HALVEX_MATERIAL_TTF} ${HALVEX_MATERIAL_CSS}
    COMMENT "Building the stand-in icon font"
    VERBATIM)
  add_custom_target(halvex_icon_font ALL DEPENDS ${outputs})
  add_dependencies(${target} halvex_icon_font)
endfunction()
