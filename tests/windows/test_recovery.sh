#!/usr/bin/env bash
# Whole recoveries of halvex.com monitor --live under Wine, on the Windows API end to end: the
# Windows client simulator as mstsc.exe, the Linux server simulator on loopback, and the tests'
# own event log. As the Linux scenario tests expect them, with their printed lines and history:
# - a short outage that the client's own reconnection bridges: no action;
# - an outage past the client's retries: its dialog found, the stale client closed with
#   WM_CLOSE, a new one launched and its session confirmed, while the client of another server
#   is never touched;
# - the client killed from outside: relaunched.
# Each prints the time from the server's return (or the kill) to the session confirmed, and the
# relaunches.
source "$(dirname "$0")/wine-prefix.sh"

boot_prefix
source "$(dirname "$0")/event-log-prefix.sh"
start_server_sim
source "$(dirname "$0")/recovery-rig.sh"
ours=127.0.0.1:$sim_port

relaunches() {
  history "SELECT COUNT(*) FROM actions WHERE kind = 'LAUNCH_CLIENT'"
}

echo "== a short outage that the client's own reconnection bridges"
export HALVEX_SIM_RECONNECT_ATTEMPTS=60
write_config '"native_grace_s": 30.0'
start_client "$ours"
start_monitor
wait_monitor 60 "] HEALTH CONNECTED (CONFIRMED)"
first=$(confirmed_pid)
echo stop >&7
echo drop >&7
wait_monitor 20 "] STATE MONITORING -> NATIVE_RECONNECT_WAIT: disconnect detected; allowing native reconnect"
wait_monitor 20 "] NOTIFY Remote Desktop disconnected: connection lost (2308"
back=$(now)
echo start >&7
wait_monitor 30 "] NOTIFY Remote Desktop session restored (native reconnect)."
restored=$(now)
wait_monitor 5 "] STATE NATIVE_RECONNECT_WAIT -> MONITORING: session confirmed (event 1027)"
stop_monitor
[[ $(confirmed_pid) == "$first" ]] || fail "the session is carried by client $(confirmed_pid), not $first"
(($(client_count) == 1)) || fail "$(client_count) clients run, one was expected"
[[ -z $(history "SELECT kind FROM actions") ]] || fail "actions taken: $(history "SELECT kind, result FROM actions")"
history "SELECT old_phase, new_phase FROM transitions" >"$work/transitions"
grep -qx "MONITORING NATIVE_RECONNECT_WAIT" "$work/transitions" || fail "no native wait in the history"
grep -qx "NATIVE_RECONNECT_WAIT MONITORING" "$work/transitions" || fail "no native recovery in the history"
! grep -qx "CHECKING VERIFYING" "$work/transitions" || fail "a launch in the history"
echo "figure: short outage: server back -> session confirmed $(elapsed "$back" "$restored") s, relaunches $(relaunches)"
end_wine_processes

echo "== an outage past the client's retries, beside a client of another server"
log=$data/logs/halvex.log
export HALVEX_SIM_RECONNECT_ATTEMPTS=2
mkfifo "$work/other.in"
"$HALVEX_SERVER_SIM" --host 127.0.0.2 --port "$sim_port" <"$work/other.in" >"$work/other.out" 2>&1 &
other_pid=$!
exec 8>"$work/other.in"
wait_for 20 grep -q '^listening' "$work/other.out" || fail "second server simulator: $(cat "$work/other.out")"
stranger=127.0.0.2:$sim_port
start_client "$stranger"
write_config '"native_idle_s": 20.0'
start_client "$ours"
start_monitor
wait_monitor 60 "] HEALTH CONNECTED (CONFIRMED)"
stale=$(confirmed_pid)
wait_for 30 eval '(($(client_count "/v:$stranger") == 1))' || fail "the other server's client does not run"
stranger_unix=$(clients "/v:$stranger")
stale_unix=$(clients "/v:$ours")
connected_before=$(monitor_count "] HEALTH CONNECTED (CONFIRMED)")
echo stop >&7
echo drop >&7
wait_monitor 30 "] STATE NATIVE_RECONNECT_WAIT -> CHECKING: native reconnect gave up (mstsc error dialog shown)"
wait_monitor 20 "] STATE CHECKING -> WAITING_NETWORK: server TCP port unreachable"
(($(monitor_count "STATE CHECKING -> VERIFYING") == 0)) || fail "launched while the server was down"
back=$(now)
echo start >&7
wait_monitor 60 "] NOTIFY Remote Desktop session restored (fallback reconnect)."
restored=$(now)
wait_monitor 5 "] STATE CHECKING -> VERIFYING: launching Remote Desktop (attempt #1)"
wait_monitor 5 "] STATE VERIFYING -> MONITORING: session confirmed (event 1027)"
fresh=$(tr -d '\r' <"$log" | sed -n 's/.*launched mstsc pid=\([0-9]*\).*/\1/p' | tail -n 1)
[[ -n $fresh ]] || fail "the log does not tell the launch: $(tail -n 20 "$log")"
# Confirmed by its events, in a health line of its own (Wine may hand the new client the stale
# one's freed process id) ...
new_health_line() {
  (($(monitor_count "] HEALTH CONNECTED (CONFIRMED)") > connected_before)) &&
    tr -d '\r' <"$work/monitor.out" | grep -F "] HEALTH CONNECTED (CONFIRMED)" | tail -n 1 |
    grep -qF "(mstsc PID $fresh) | clients: pid=$fresh CONNECTED"
}
wait_for 10 new_health_line || fail "no health line of client $fresh:
$(tr -d '\r' <"$work/monitor.out" | tail -n 20)"
stop_monitor
# Wine hands a freed process id out again, so the new client may carry the stale one's number:
# its Linux process tells them apart.
fresh_unix=$(clients "/v:$ours")
[[ -n $fresh_unix && $fresh_unix != *$'\n'* ]] || fail "clients of the server: $fresh_unix"
[[ $fresh_unix != "$stale_unix" ]] || fail "the session is still the stale client's"
# ... and by the TCP table's owner of its connection, as the environment check reads it.
"$wine" "$app/halvex.com" check --host 127.0.0.1 --port "$sim_port" >"$work/check.out" 2>&1 || true
tr -d '\r' <"$work/check.out" | grep -qxF "mstsc with TCP to srv : {$fresh}" ||
  fail "the TCP table does not name client $fresh: $(cat "$work/check.out")"
history "SELECT kind, pid, result, incident_id FROM actions ORDER BY id" >"$work/actions"
cat "$work/actions"
(($(wc -l <"$work/actions") == 2)) || fail "two actions were expected"
read -r kind pid result incident <<<"$(sed -n 1p "$work/actions")"
[[ "$kind $pid $result" == "CLOSE_CLIENT $stale ok" ]] || fail "first action: $kind $pid $result"
read -r kind2 pid2 result2 incident2 <<<"$(sed -n 2p "$work/actions")"
[[ "$kind2 $pid2 $result2" == "LAUNCH_CLIENT $fresh launched" ]] || fail "second action: $kind2 $pid2 $result2"
[[ $incident == "$incident2" ]] || fail "the two actions belong to incidents $incident and $incident2"
# Closed with WM_CLOSE through its dialog, not terminated.
! grep -q "did not close gracefully" "$log" || fail "the stale client had to be terminated"
[[ $(clients "/v:$stranger") == "$stranger_unix" ]] || fail "the other server's client was touched"
history "SELECT old_phase, new_phase FROM transitions" >"$work/transitions"
grep -qx "CHECKING WAITING_NETWORK" "$work/transitions" || fail "no wait for the server in the history"
grep -qx "VERIFYING MONITORING" "$work/transitions" || fail "no verified recovery in the history"
echo "figure: outage past the client's retries: server back -> session confirmed $(elapsed "$back" "$restored") s, relaunches $(relaunches)"
end_wine_processes
kill "$other_pid" 2>/dev/null || true
exec 8>&-

echo "== the client killed from outside"
export HALVEX_SIM_RECONNECT_ATTEMPTS=3
write_config
start_client "$ours"
start_monitor
wait_monitor 60 "] HEALTH CONNECTED (CONFIRMED)"
crashed=$(confirmed_pid)
killed=$(now)
kill -KILL $(clients "/v:$ours")
wait_monitor 30 "] NOTIFY Remote Desktop disconnected: client $crashed exited without a disconnect event (crash/kill)"
wait_monitor 5 "] STATE MONITORING -> CHECKING: client process exited without user disconnect"
wait_monitor 60 "] NOTIFY Remote Desktop session restored (fallback reconnect)."
restored=$(now)
stop_monitor
history "SELECT kind, result FROM actions ORDER BY id" >"$work/actions"
[[ $(cat "$work/actions") == "LAUNCH_CLIENT launched" ]] || fail "actions: $(cat "$work/actions")"
(($(client_count "/v:$ours") == 1)) || fail "$(client_count "/v:$ours") clients run, one was expected"
history "SELECT old_phase, new_phase FROM transitions" | grep -qx "MONITORING CHECKING" ||
  fail "no check after the crash in the history"
echo "figure: client killed: kill -> session confirmed $(elapsed "$killed" "$restored") s, relaunches $(relaunches)"
echo "PASS"
