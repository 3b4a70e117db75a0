#!/usr/bin/env bash
# Halvex.exe under Wine with Wine's own event log (a stub that fails, no test DLL), for a
# configured server: the engine cannot replay the client's history. The window opens, the log
# names the failed replay, the application goes on (the user can retry or correct), and a
# screenshot shows what the user reads: that monitoring could not start, why, and what to try.
source "$(dirname "$0")/wine-prefix.sh"

boot_prefix
build_window_probe
start_server_sim
data=$(local_app_data)/Halvex
mkdir -p "$data"
printf '{"profile": {"name": "Văn phòng", "host": "127.0.0.1", "port": %s}}\n' "$sim_port" \
  >"$data/config.json"

"$wine" "$windows_bin/Halvex.exe" >"$work/app.out" 2>&1 &
app=$!
wait_for 120 halvex_window_shown || fail "no window titled Halvex after 120 s: $(cat "$work/app.out")"
wait_for 30 grep -q "engine start failed: history replay" "$data/logs/halvex.log" ||
  fail "no failed replay in the log: $(cat "$data/logs/halvex.log")"
sleep 2 # the failure's status reaches the window on its next pass
window=$(visible_halvex_window)
shoot "$window" windows-desktop-failed-start
kill -0 "$app" 2>/dev/null || fail "Halvex ended after the failed start"

"$wine" "$work/window_probe.exe" end-session || fail "window_probe end-session"
code=0
wait_for 30 eval '! kill -0 "$app" 2>/dev/null' || fail "Halvex still runs 30 s after the session's end"
wait "$app" || code=$?
((code == 0)) || fail "Halvex ended with $code"
echo "PASS"
