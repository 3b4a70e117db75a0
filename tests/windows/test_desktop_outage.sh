#!/usr/bin/env bash
# Halvex.exe under Wine on a fresh prefix through one outage, with the Windows client simulator
# and the tests' own event log: connected, the server gone (the client gives up, Halvex waits
# for the server), and restored by a relaunch once it is back. The window (dashboard and live
# log) and the tray icon are shot in each state into the test-shots folder.
source "$(dirname "$0")/wine-prefix.sh"

boot_prefix
source "$(dirname "$0")/event-log-prefix.sh"
start_server_sim
source "$(dirname "$0")/recovery-rig.sh"
export HALVEX_SIM_RECONNECT_ATTEMPTS=1
write_config '"native_idle_s": 20.0'
log=$data/logs/halvex.log

log_says() {
  [[ -f $log ]] && tr -d '\r' <"$log" | grep -qF -- "$1"
}
wait_log() {
  wait_for "$1" log_says "$2" || fail "the log did not say '$2' in $1 s:
$(tail -n 30 "$log" 2>/dev/null)"
}

# The client's visible window whose title is exactly $1.
client_window() {
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1
}

# The window, raised over the clients' windows, and the tray icon, once the state has reached
# them (a tick and a repaint).
shoot_state() {
  sleep 2
  local window
  window=$(visible_halvex_window)
  xdotool windowraise "$window"
  sleep 0.5
  shoot "$window" "windows-outage-$1"
  shoot "$(tray_icon)" "windows-outage-$1-tray"
}

start_client "127.0.0.1:$sim_port"
"$wine" "$app/Halvex.exe" >"$work/halvex.out" 2>&1 &
wait_for 120 halvex_window_shown || fail "no window titled Halvex: $(cat "$work/halvex.out")"
wait_for 20 tray_icon_docked || fail "no tray icon docked in the tray host"

echo "== connected"
wait_log 60 "state STOPPED -> MONITORING"
wait_log 30 "health=CONNECTED"
main=$(client_window "127.0.0.1:$sim_port - Remote Desktop Connection")
[[ -n $main ]] || fail "no client window titled '127.0.0.1:$sim_port - Remote Desktop Connection'"
xdotool windowraise "$main"
sleep 0.5
shoot "$main" windows-outage-client
shoot_state connected

echo "== outage"
echo stop >&7
echo drop >&7
wait_log 30 "state MONITORING -> NATIVE_RECONNECT_WAIT"
wait_log 30 "state CHECKING -> WAITING_NETWORK"
dialog=$(client_window "Remote Desktop Connection")
[[ -n $dialog ]] || fail "no client dialog titled 'Remote Desktop Connection'"
xdotool windowraise "$dialog"
sleep 0.5
shoot "$dialog" windows-outage-client-dialog
shoot_state outage

echo "== restored"
back=$(now)
echo start >&7
wait_log 60 "state VERIFYING -> MONITORING"
restored=$(now)
grep -q "launched mstsc pid=" "$log" || fail "no launch in the log"
shoot_state restored
echo "figure: desktop outage: server back -> session confirmed $(elapsed "$back" "$restored") s, relaunches $(grep -c "launched mstsc pid=" "$log")"
echo "PASS"
