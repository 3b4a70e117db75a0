#!/usr/bin/env bash
# Ctrl+C reaches halvex.com monitor however it was started: run in a process group of its own
# (CREATE_NEW_PROCESS_GROUP, which hands it the inheritable "ignore Ctrl+C"), a Ctrl+C (Wine
# delivers the console's Ctrl+C to a process as SIGINT) stops it cleanly: exit code 0,
# "stopped" last, "monitor stopped" in its log. Wine 8 does not pass GenerateConsoleCtrlEvent on
# to other processes (nothing for group 0, ERROR_INVALID_HANDLE for a group), so the event comes
# the way a Ctrl+C typed at its console does.
source "$(dirname "$0")/wine-prefix.sh"

boot_prefix
source "$(dirname "$0")/event-log-prefix.sh"
data=$(local_app_data)/Halvex
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -municode -o "$work/console_interrupt.exe" \
  "$(dirname "$0")/console_interrupt.cpp"

# The host pid of this prefix's process running the Windows program named.
wine_pid_of() {
  local name=$1 pid
  for pid in $(pgrep -f -- "$name" || true); do
    if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qx "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid"
      return 0
    fi
  done
  return 1
}

mkdir -p "$data"
echo '{"profile": {"name": "Console", "host": "127.0.0.1", "port": 1}, "settings": {"tick_interval_s": 0.5}}' \
  >"$data/config.json"
out=$work/monitor.out
echo "== halvex.com monitor in a new process group, Ctrl+C"
"$wine" "$work/console_interrupt.exe" "$app/halvex.com" "Z:${out//\//\\}" >"$work/helper.out" 2>&1 &
helper=$!
wait_for 60 grep -q "historical events silently" "$out" || fail "no replay: $(tr -d '\r' <"$out")"
wait_for 20 grep -q "] HEALTH " "$out" || fail "no tick: $(tr -d '\r' <"$out")"
monitor=$(wine_pid_of 'halvex\.com"? monitor') || fail "no halvex.com process"
kill -INT "$monitor"
wait "$helper" || true
tr -d '\r' <"$work/helper.out"
tr -d '\r' <"$out" | tail -n 2
grep -qx "ended 0" <(tr -d '\r' <"$work/helper.out") ||
  fail "the monitor did not stop on Ctrl+C: $(tr -d '\r' <"$work/helper.out")"
[[ $(tr -d '\r' <"$out" | tail -n 1) == stopped ]] || fail "its last line is not 'stopped'"
grep -q "monitor stopped" "$data/logs/halvex.log" || fail "no 'monitor stopped' in its log"
echo "PASS"
