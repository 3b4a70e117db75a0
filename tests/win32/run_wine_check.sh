#!/usr/bin/env bash
# Cross-builds the Windows backend of the platform layer with mingw-w64 and runs its check
# program under Wine, in a Wine prefix of its own below WORK_DIR.
# Usage: run_wine_check.sh SOURCE_DIR WORK_DIR CMAKE GENERATOR [MAKE_PROGRAM]
# Exits 77 (skipped) only when the cross compiler or Wine is not installed.
set -euo pipefail

source_dir=$1
work_dir=$2
cmake=$3
generator=$4
make_program=${5:-}
readonly SKIP=77

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "SKIP: the mingw-w64 cross compiler (x86_64-w64-mingw32-g++-posix) is not installed"
  exit $SKIP
fi
wine=""
for candidate in wine64 wine /usr/lib/wine/wine64; do
  if found=$(command -v "$candidate"); then
    wine=$found
    break
  fi
done
if [[ -z $wine ]]; then
  echo "SKIP: Wine (wine64 or wine) is not installed"
  exit $SKIP
fi
wineserver=$(command -v wineserver || true)
if [[ -z $wineserver && -x $(dirname "$wine")/wineserver ]]; then
  wineserver=$(dirname "$wine")/wineserver
fi
if [[ -z $wineserver ]]; then
  echo "SKIP: Wine's wineserver is not installed"
  exit $SKIP
fi

build_dir=$work_dir/build
configure=("$cmake" -S "$source_dir/tests/win32/cross" -B "$build_dir" -G "$generator"
  "-DCMAKE_TOOLCHAIN_FILE=$source_dir/cmake/mingw-w64.cmake")
if [[ -n $make_program ]]; then
  configure+=("-DCMAKE_MAKE_PROGRAM=$make_program")
fi
echo "== cross build in $build_dir"
"${configure[@]}" >"$work_dir/configure.log" 2>&1 || {
  cat "$work_dir/configure.log"
  exit 1
}
"$cmake" --build "$build_dir" -j 2

export WINEPREFIX=$work_dir/prefix
export WINEDEBUG=-all
# No Mono or Gecko installer during the first boot.
export WINEDLLOVERRIDES="mscoree,mshtml="
export HOME=$work_dir/home
# Windows are made by Wine's display-less driver, whatever display the machine has.
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"

stop_wine() { "$wineserver" -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

if [[ ! -f $WINEPREFIX/.halvex-ready ]]; then
  echo "== first boot of the Wine prefix $WINEPREFIX"
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  # The desktop process of this boot started before the setting: end the session, so that
  # the next one starts its desktop with the display-less driver.
  stop_wine
  if ! grep -q '"Graphics"="null"' "$WINEPREFIX/user.reg"; then
    echo "could not set up the Wine prefix $WINEPREFIX"
    exit 1
  fi
  touch "$WINEPREFIX/.halvex-ready"
fi

echo "== $wine win32_platform_check.exe"
"$wine" "$build_dir/win32_platform_check.exe"
