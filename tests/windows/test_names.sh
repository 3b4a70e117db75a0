#!/usr/bin/env bash
# The server known by several names, under Wine with the tests' own event log: the profile names
# the host `localhost`, our client logs on by that name, and its multi-transport event names the
# address it reached, 127.0.0.1. Beside it run a client of the same host on another port and a
# client of another server. halvex.com monitor --live confirms our session, recovers it through
# an outage of both ports past the clients' retries, and never counts, shows or closes the
# other two. Prints the time from the server's return to the session confirmed.
source "$(dirname "$0")/wine-prefix.sh"

boot_prefix
source "$(dirname "$0")/event-log-prefix.sh"
start_server_sim
source "$(dirname "$0")/recovery-rig.sh"

# A server simulator on HOST, its commands on file descriptor FD; sets started_port.
start_other_server() {
  local host=$1 fd=$2 name=$3
  mkfifo "$work/$name.in"
  "$HALVEX_SERVER_SIM" --host "$host" --port 0 <"$work/$name.in" >"$work/$name.out" 2>&1 &
  eval "exec $fd>\"\$work/\$name.in\""
  wait_for 20 grep -q '^listening' "$work/$name.out" || fail "server simulator $name: $(cat "$work/$name.out")"
  started_port=$(awk '/^listening/ { print $3; exit }' "$work/$name.out")
}
start_other_server 127.0.0.1 8 other_port
same_host=localhost:$started_port
start_other_server 127.0.0.2 9 other_server
stranger=127.0.0.2:$started_port
ours=localhost:$sim_port

export HALVEX_SIM_RECONNECT_ATTEMPTS=1
config_host=localhost write_config '"native_idle_s": 20.0'
start_client "$same_host"
start_client "$stranger"
start_client "$ours"
wait_for 30 eval '(($(client_count "/v:$same_host ") == 1 && $(client_count "/v:$stranger ") == 1))' ||
  fail "the other clients do not run"
same_host_unix=$(clients "/v:$same_host ")
stranger_unix=$(clients "/v:$stranger ")
start_monitor
wait_monitor 60 "] HEALTH CONNECTED (CONFIRMED)"
stale=$(confirmed_pid)
wait_monitor 10 "| clients: pid=$stale CONNECTED"

for fd in 7 8; do
  echo stop >&$fd
  echo drop >&$fd
done
wait_monitor 60 "] STATE CHECKING -> WAITING_NETWORK: server TCP port unreachable"
back=$(now)
echo start >&7
wait_monitor 60 "] NOTIFY Remote Desktop session restored (fallback reconnect)."
restored=$(now)
wait_monitor 5 "] STATE VERIFYING -> MONITORING: session confirmed (event 1027)"
stop_monitor

history "SELECT kind, pid, result FROM actions ORDER BY id" >"$work/actions"
cat "$work/actions"
(($(wc -l <"$work/actions") == 2)) || fail "two actions were expected"
[[ $(sed -n 1p "$work/actions") == "CLOSE_CLIENT $stale ok" ]] || fail "first action: $(sed -n 1p "$work/actions")"
[[ $(sed -n 2p "$work/actions") == "LAUNCH_CLIENT "*" launched" ]] || fail "second action: $(sed -n 2p "$work/actions")"
[[ $(clients "/v:$same_host ") == "$same_host_unix" ]] || fail "the other port's client was touched"
[[ $(clients "/v:$stranger ") == "$stranger_unix" ]] || fail "the other server's client was touched"
# The health lines only ever counted our stale client and the one launched in its place.
fresh=$(sed -n 2p "$work/actions" | awk '{ print $2 }')
counted=$(tr -d '\r' <"$work/monitor.out" | grep -F "| clients: " | grep -o 'pid=[0-9]*' | sort -u | tr '\n' ' ')
[[ $counted == "pid=$stale pid=$fresh " || $counted == "pid=$fresh pid=$stale " || $counted == "pid=$stale " ]] ||
  fail "clients counted: $counted (ours: $stale, then $fresh)"
echo "figure: localhost session beside another port's and another server's clients: server back -> session confirmed $(elapsed "$back" "$restored") s, relaunches 1"
echo "PASS"
