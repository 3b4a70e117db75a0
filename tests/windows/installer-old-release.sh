#!/usr/bin/env bash
# Builds the Windows installer of an earlier release from this repository's history, for the
# upgrade test: a clone checked out at <commit>, only the two programs and what the installer
# packs, against the Qt-for-Windows and libraries caches this build uses (never building them:
# without them it exits 77). The executables' icon is the given ICO file, as the host build
# would draw it. Prints the installer's path on its last line; a second run with the same
# folder reuses what it built.
#
#   tests/windows/installer-old-release.sh <commit> <folder> <ico-file>
set -euo pipefail

project=$(cd "$(dirname "$0")/../.." && pwd)
commit=${1:?commit}
folder=$(realpath -m "${2:?folder}")
ico=$(realpath "${3:?ICO file}")

qt=$(bash "$project/scripts/build-qt-windows" --where) || {
  echo "SKIP: no Qt for Windows in the cache"
  exit 77
}
libs=$(bash "$project/scripts/build-windows-libs" --where) || {
  echo "SKIP: no Windows libraries in the cache"
  exit 77
}
if ! git -C "$project" cat-file -e "$commit^{commit}" 2>/dev/null; then
  echo "SKIP: commit $commit is not in this clone's history (a shallow clone?)"
  exit 77
fi

source=$folder/source
build=$folder/build
if [[ ! -f $folder/.built ]]; then
  rm -rf "$folder"
  mkdir -p "$folder"
  git clone -q --no-checkout "$project" "$source"
  git -C "$source" -c advice.detachedHead=false checkout -q "$commit"
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$source/cmake/windows-product.cmake" \
    -DHALVEX_WINDOWS_QT="$qt" -DHALVEX_WINDOWS_LIBS="$libs" -DHALVEX_ICO_FILE="$ico" \
    -DHALVEX_BUILD_TESTS=OFF -DHALVEX_BUILD_BENCH=OFF >"$folder/configure.log"
  # The two programs; the desktop's target copies the runtime DLLs, plugins and fonts.
  cmake --build "$build" -j "${HALVEX_JOBS:-3}" --target Halvex halvex >"$folder/build.log"
  bash "$source/scripts/package-windows" "$build" >"$folder/package.log"
  touch "$folder/.built"
fi
ls "$build"/package/Halvex-*-setup.exe
