# Sourced by the Windows tests: Wine on the fixture's display, a fresh Wine prefix of the test's
# own (a short path under /tmp), the server simulator, and the clean-up of all of it on exit.
# Needs HALVEX_WINDOWS_BUILD, HALVEX_DISPLAY_FILE and, for start_server_sim, HALVEX_SERVER_SIM.
# Without a Windows build the test is skipped (77): make test builds one whenever Qt for Windows
# is in the cache, and a plain ctest in another build folder has none to run.
set -euo pipefail

windows_bin=$HALVEX_WINDOWS_BUILD/bin
if [[ ! -f $windows_bin/Halvex.exe ]]; then
  echo "SKIP: no Windows build in $windows_bin (make windows builds it)"
  exit 77
fi
wine=""
for candidate in wine64 wine /usr/lib/wine/wine64; do
  if found=$(command -v "$candidate"); then
    wine=$found
    break
  fi
done
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")

work=$(mktemp -d /tmp/hxw.XXXXXX)
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
# No Mono or Gecko installer, and no menu entries written into the host's home.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
export HOME=$work/home
mkdir -p "$HOME"
DISPLAY=$(<"${HALVEX_DISPLAY_FILE:?}")
export DISPLAY
sim_pid=""

finish() {
  "$wineserver" -k >/dev/null 2>&1 || true
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# Creates the prefix; a first boot takes some seconds.
boot_prefix() {
  "$wine" wineboot --init >"$work/wineboot.log" 2>&1 || fail "wineboot: $(cat "$work/wineboot.log")"
  "$wineserver" -w
}

# The user's LOCALAPPDATA inside the prefix, as a host path.
local_app_data() {
  local user_dir
  user_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public |
    head -n 1)
  echo "$user_dir/AppData/Local"
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# Starts the Linux server simulator on loopback; sets sim_port.
start_server_sim() {
  mkfifo "$work/sim.in"
  "${HALVEX_SERVER_SIM:?}" --host 127.0.0.1 --port 0 <"$work/sim.in" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  exec 7>"$work/sim.in" # its commands' stream stays open while the test runs
  wait_for 20 grep -q '^listening' "$work/sim.out" || fail "server simulator: $(cat "$work/sim.out")"
  sim_port=$(awk '/^listening/ { print $3; exit }' "$work/sim.out")
}

# The X window id of the visible window titled exactly "Halvex", when there is one.
visible_halvex_window() {
  xdotool search --onlyvisible --name '^Halvex$' 2>/dev/null | head -n 1
}
halvex_window_shown() {
  [[ -n $(visible_halvex_window) ]]
}
halvex_window_hidden() {
  [[ -z $(visible_halvex_window) ]]
}

# The tray icon: Wine docks each into the tray host as a small window of its explorer.exe.
tray_icon() {
  local id WIDTH HEIGHT
  for id in $(xdotool search --onlyvisible --classname '^explorer\.exe$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(WIDTH|HEIGHT)=')"
    if ((WIDTH > 8 && WIDTH <= 64 && HEIGHT > 8 && HEIGHT <= 64)); then
      echo "$id"
      return
    fi
  done
}
tray_icon_docked() { [[ -n $(tray_icon) ]]; }

# Builds the helper that sends Windows messages to Halvex's window.
build_window_probe() {
  x86_64-w64-mingw32-g++-posix -O1 -static -municode -o "$work/window_probe.exe" \
    "$(dirname "${BASH_SOURCE[0]}")/window_probe.cpp" -luser32
}

# Whether a process of this prefix runs the named Windows program.
wine_process_running() {
  local name=$1 pid
  for pid in $(pgrep -f -- "$name" || true); do
    if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qx "WINEPREFIX=$WINEPREFIX"; then
      return 0
    fi
  done
  return 1
}

# Saves a picture of the X window into the test-shots folder.
shoot() {
  mkdir -p "$HALVEX_SHOTS"
  "${HALVEX_SCREEN_SHOT:?}" "$1" "$HALVEX_SHOTS/$2.png" || fail "no screenshot $2"
  echo "screenshot: $HALVEX_SHOTS/$2.png"
}
