# Cross-compiling for 64-bit Windows with mingw-w64 (the posix-threads flavour, which
# std::thread and std::mutex need). Usage: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HALVEX_MINGW_PREFIX x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${HALVEX_MINGW_PREFIX}-gcc-posix ${HALVEX_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${HALVEX_MINGW_PREFIX}-g++-posix ${HALVEX_MINGW_PREFIX}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${HALVEX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HALVEX_MINGW_PREFIX})
# Programs from the build machine, libraries and headers from the target's root only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
