# Toolchain for the Windows product: the mingw-w64 toolchain, Qt for Windows from the cache that
# scripts/build-qt-windows fills, and SQLite with the header-only libraries from the cache that
# scripts/build-windows-libs fills. `make windows` passes both folders:
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/windows-product.cmake \
#         -DHALVEX_WINDOWS_QT=<qt folder> -DHALVEX_WINDOWS_LIBS=<libs folder> ...
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# CMake reads this file again for its compiler checks; they need the two folders too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALVEX_WINDOWS_QT HALVEX_WINDOWS_LIBS)
foreach(folder HALVEX_WINDOWS_QT HALVEX_WINDOWS_LIBS)
  if(NOT IS_DIRECTORY "${${folder}}")
    message(FATAL_ERROR "${folder} must name the cache folder (make windows sets it)")
  endif()
endforeach()

# Libraries and packages from the two caches as well as from the mingw-w64 root.
list(APPEND CMAKE_FIND_ROOT_PATH ${HALVEX_WINDOWS_QT} ${HALVEX_WINDOWS_LIBS})
list(APPEND CMAKE_PREFIX_PATH ${HALVEX_WINDOWS_QT} ${HALVEX_WINDOWS_LIBS})

# moc, rcc and uic come from the host's Qt of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# The header-only libraries: package files of our own that point into the libs cache.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/windows CACHE PATH "nlohmann_json for Windows")
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/windows CACHE PATH "CLI11 for Windows")
set(spdlog_DIR ${CMAKE_CURRENT_LIST_DIR}/windows CACHE PATH "spdlog for Windows")
