#!/usr/bin/env bash
# The upgrade from the previous release under Wine, while it runs: that release's installer is
# built here from this repository's history (installer-old-release.sh; its desktop takes any
# connection to its local server as a request for its window and knows no "quit"), installed,
# and its desktop and a console monitor of its own are started. Then this build's installer, once
# silently and once interactively:
# - ends with 0, the old desktop and monitor gone;
# - leaves in the same folder exactly this build's files, the uninstall entry and both programs
#   naming this build's version, and the new Halvex running;
# - interactively, the old window never comes in front of the installer, whose page says what it
#   does in a plain line (a picture in test-shots).
set -euo pipefail

# Built before the Wine prefix's set-up, which gives the test a home of its own: the caches are
# found through the user's.
old_commit=5d5ecd2
if [[ -f ${HALVEX_WINDOWS_BUILD:?}/CMakeCache.txt ]]; then
  ico=$(sed -n 's/^HALVEX_ICO_FILE:[A-Z]*=//p' "$HALVEX_WINDOWS_BUILD/CMakeCache.txt")
  started=$SECONDS
  code=0
  old_setup=$(bash "$(dirname "$0")/installer-old-release.sh" "$old_commit" \
    "${HALVEX_OLD_RELEASE:?}" "$ico" | tail -n 1) || code=$?
  if ((code == 77)); then
    echo "$old_setup"
    exit 77
  fi
  if ((code != 0)); then
    echo "FAIL: the release at $old_commit did not build:"
    tail -n 20 "$HALVEX_OLD_RELEASE"/*.log
    exit 1
  fi
  echo "the release at $old_commit built in $((SECONDS - started)) s: $(basename "$old_setup")"
fi
source "$(dirname "$0")/wine-prefix.sh"

boot_prefix
source "$(dirname "$0")/installer-prefix.sh"
build_window_probe
start_server_sim
version=${HALVEX_VERSION:?}
old_version=$(sed -n 's/^project(Halvex VERSION \([0-9.]*\).*/\1/p' \
  "$HALVEX_OLD_RELEASE/source/CMakeLists.txt")
[[ $old_version != "$version" ]] || fail "this build and the previous release are both $version"
# The monitor reads the client's event log: the tests' own, for every program of the prefix.
cp "$HALVEX_WINDOWS_BUILD/test-bin/wevtapi.dll" "$WINEPREFIX/drive_c/windows/system32/"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES,wevtapi=n,b"
export HALVEX_TEST_EVENT_LOG="Z:${work//\//\\}\\events.db"

# The X window ids of the visible windows, bottom first (without a window manager, X's stacking
# order is what is in front).
stacking() {
  xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | tac |
    while read -r id; do printf '%d\n' "$id"; done
}
# Whether the old window, when visible, is above the installer's page.
old_window_in_front() {
  local page=$1 window order
  window=$(visible_halvex_window)
  [[ -n $window ]] || return 1
  order=$(stacking)
  (($(grep -nx "$window" <<<"$order" | cut -d: -f1) > $(grep -nx "$page" <<<"$order" | cut -d: -f1)))
}
# Installs the previous release and starts its desktop and a monitor of its own.
start_old_release() {
  "$wine" "$old_setup" /S || fail "the previous release's installer ended with $?"
  "$wineserver" -w
  [[ $(registry_value DisplayVersion) == "$old_version" ]] || fail "the previous release is not installed"
  [[ ! -f $installed/Halvex.files ]] || fail "the previous release already keeps a file list"
  "$wine" "$installed/Halvex.exe" >"$work/old-desktop.out" 2>&1 &
  old_desktop=$!
  wait_for 120 halvex_window_shown || fail "the previous release shows no window: $(cat "$work/old-desktop.out")"
  : >"$work/old-monitor.out"
  "$wine" "$installed/halvex.com" monitor --host 127.0.0.1 --port "$sim_port" \
    >"$work/old-monitor.out" 2>&1 &
  old_monitor=$!
  wait_for 60 grep -qF "Halvex $old_version - monitoring 127.0.0.1:$sim_port" "$work/old-monitor.out" ||
    fail "the previous release's monitor did not start: $(cat "$work/old-monitor.out")"
  wait_for 30 grep -q 'HEALTH' "$work/old-monitor.out" ||
    fail "the previous release's monitor does not watch: $(cat "$work/old-monitor.out")"
  kill -0 "$old_monitor" 2>/dev/null || fail "the previous release's monitor ended: $(cat "$work/old-monitor.out")"
}
# What must hold after an upgrade: the old processes gone, this build's files and version in the
# same folder, the new desktop running.
check_upgraded() {
  wait_for 30 eval '! kill -0 "$old_desktop" 2>/dev/null' || fail "the old desktop still runs"
  wait_for 30 eval '! kill -0 "$old_monitor" 2>/dev/null' || fail "the old monitor still runs"
  check_installed_as_packaged "$installed"
  [[ -f $installed/Halvex.files && -f $installed/Uninstall.exe ]] || fail "no file list or uninstaller"
  [[ $(registry_value DisplayVersion) == "$version" ]] ||
    fail "the uninstall entry's version is '$(registry_value DisplayVersion)'"
  [[ $(registry_value QuietUninstallString) == *'_?='* ]] || fail "the old uninstall entry is left"
  wait_for 120 halvex_window_shown || fail "the new Halvex does not run"
  local program shown
  for program in Halvex.exe halvex.com; do
    shown=$("$wine" "$installed/$program" --version 2>/dev/null | tr -d '\r')
    [[ $shown == "$version" ]] || fail "$program --version says '$shown'"
  done
  "$wine" "$work/window_probe.exe" end-session || fail "window_probe end-session"
  wait_for 30 windows_process_ended Halvex.exe || fail "the new Halvex still runs"
  "$wineserver" -w
}

echo "== silent upgrade from $old_version over its running desktop and monitor"
start_old_release
started=$SECONDS
"$wine" "$setup" /S || fail "the upgrade ended with $?"
echo "the upgrade took $((SECONDS - started)) s"
check_upgraded
tr -d '\r' <"$work/old-monitor.out" | tail -n 3

echo "== interactive upgrade from $old_version over its running desktop and monitor"
quiet_uninstall || fail "the uninstaller ended with $?"
"$wineserver" -w
start_old_release
"$wine" "$setup" >/dev/null 2>&1 &
interactive=$!
wait_for 60 setup_windows 1 || fail "the installer shows no window"
page=$(setup_windows | head -n 1)
xdotool key --window "$page" Return || true # the directory page's Install
# While the old release goes, its window stays behind the installer's page; the page as it
# closes it is shot.
shot=0
until windows_process_ended Halvex.exe; do
  ! old_window_in_front "$page" || fail "the old window came in front of the installer"
  if ((shot == 0)) && wine_process_running setup-helper.exe; then
    shoot "$page" windows-setup-closing-halvex && shot=1
  fi
  kill -0 "$interactive" 2>/dev/null || fail "the installer ended while the old release ran"
  sleep 0.2
done
((shot == 1)) || fail "no picture of the page while the previous release was closed"
# The finish page, which starts Halvex; Return presses its Finish.
deadline=$((SECONDS + 120))
while kill -0 "$interactive" 2>/dev/null; do
  ((SECONDS < deadline)) || fail "the interactive installer did not finish"
  xdotool key --window "$page" Return 2>/dev/null || true
  sleep 1
done
code=0
wait "$interactive" || code=$?
((code == 0)) || fail "the interactive upgrade ended with $code"
check_upgraded

echo "PASS"
