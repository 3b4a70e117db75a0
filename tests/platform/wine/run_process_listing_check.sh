#!/usr/bin/env bash
# Cross-compiles the Windows process listing with mingw-w64 and runs its check under Wine, in
# a Wine prefix of its own below WORK_DIR. Only the sources it needs are compiled, so that it
# stays quick and independent of the rest of the Windows backend.
# Usage: run_process_listing_check.sh SOURCE_DIR WORK_DIR
# Exits 77 (skipped) only when the cross compiler or Wine is not installed.
set -euo pipefail

source_dir=$1
work_dir=$2
readonly SKIP=77
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "SKIP: $cxx is not installed"; exit $SKIP; }
wine=""
for candidate in wine64 wine /usr/lib/wine/wine64; do
  if found=$(command -v "$candidate"); then
    wine=$found
    break
  fi
done
[[ -n $wine ]] || { echo "SKIP: Wine is not installed"; exit $SKIP; }
wineserver=$(command -v wineserver || true)
[[ -z $wineserver && -x $(dirname "$wine")/wineserver ]] && wineserver=$(dirname "$wine")/wineserver

mkdir -p "$work_dir"
src=$source_dir/src/platform
program=$work_dir/process_listing_check.exe
echo "== cross build of $program"
"$cxx" -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -municode -static \
  -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX -I"$source_dir/src" \
  "$source_dir/tests/platform/wine/process_listing_check.cpp" "$src/win32/process.cpp" \
  "$src/win32/session_processes.cpp" \
  "$src/win32/wide_text.cpp" "$src/win32/errors.cpp" "$src/win32/session.cpp" \
  "$src/command_line.cpp" \
  -o "$program"

export WINEPREFIX=$work_dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export HOME=$work_dir/home
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
stop_wine() { [[ -n $wineserver ]] && "$wineserver" -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
echo "== $wine $program"
"$wine" "$program"
