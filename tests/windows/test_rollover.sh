#!/usr/bin/env bash
# halvex.com monitor --live under Wine through a two-minute outage while the client's channel, a
# few dozen records long as the tests' event log sets it, rolls over again and again and is
# cleared once: the event log fails result sets that went stale (15011) as Windows does, each of
# its reads taking as long as a busy log service's, and the monitor reads them again. The client's own reconnection carries the session back: no tick is
# lost, nothing is launched or closed. Prints the roll-overs and the time from the server's
# return to the session confirmed.
source "$(dirname "$0")/wine-prefix.sh"

boot_prefix
source "$(dirname "$0")/event-log-prefix.sh"
start_server_sim
source "$(dirname "$0")/recovery-rig.sh"
ours=127.0.0.1:$sim_port
log=$data/logs/halvex.log
MAX_RECORDS=30

channel_state() {
  sqlite3 -separator ' ' "$events_db" "SELECT rolled_to, clears FROM event_channels"
}

"$HALVEX_EVENT_WRITER" "$events_db" --max-records $MAX_RECORDS || fail "cannot size the channel"
# Each read takes as long as a call to a busy log service: result sets stay open long enough for
# the client's writes to roll the channel over under them.
export HALVEX_TEST_EVENT_LOG_NEXT_DELAY_MS=40
export HALVEX_SIM_RECONNECT_ATTEMPTS=100000
write_config '"native_grace_s": 30.0, "native_idle_s": 20.0, "native_max_wait_s": 300.0'
start_client "$ours"
start_monitor
wait_monitor 60 "] HEALTH CONNECTED (CONFIRMED)"
first=$(confirmed_pid)

echo stop >&7
echo drop >&7
lost=$(now)
wait_monitor 20 "] STATE MONITORING -> NATIVE_RECONNECT_WAIT: disconnect detected; allowing native reconnect"
sleep 60
"$HALVEX_EVENT_WRITER" "$events_db" --clear || fail "cannot clear the channel"
sleep 60
read -r rolled_to clears <<<"$(channel_state)"
((rolled_to >= 2 * MAX_RECORDS)) || fail "the channel rolled over only up to record $rolled_to"
((clears == 1)) || fail "the channel was cleared $clears times"
back=$(now)
echo start >&7
wait_monitor 60 "] NOTIFY Remote Desktop session restored (native reconnect)."
restored=$(now)
wait_monitor 5 "] STATE NATIVE_RECONNECT_WAIT -> MONITORING: session confirmed (event 1027)"
stop_monitor

[[ $(confirmed_pid) == "$first" ]] || fail "the session is carried by client $(confirmed_pid), not $first"
[[ -z $(history "SELECT kind FROM actions") ]] || fail "actions taken: $(history "SELECT kind, result FROM actions")"
! grep -q "monitor tick failed" "$log" || fail "ticks failed: $(grep -A3 "monitor tick failed" "$log" | tr -d '\r' | head -n 12)"
! grep -q "bootstrap failed" "$log" || fail "the replay failed"
grep -q "RDP client log was cleared" "$log" || fail "the clear went unnoticed"
read -r rolled_to clears <<<"$(channel_state)"
stale_reads=$(grep -c "under a read" "$log" || true)
((stale_reads > 0)) || fail "no read went stale: the test did not test it"
echo "figure: two-minute outage, channel of $MAX_RECORDS records rolled over to record $rolled_to and cleared once: server back -> session confirmed $(elapsed "$back" "$restored") s, stale reads read again $stale_reads, relaunches 0"
echo "PASS"
