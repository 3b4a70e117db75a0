#!/usr/bin/env bash
# Measures `halvex monitor --live` against the simulators, for the record (never a test):
#   1. server back -> client launched and session confirmed, after an outage that made the
#      client give up (the machine waits in WAITING_NETWORK meanwhile);
#   2. client crash (SIGKILL) -> client launched and session confirmed;
#   3. Ctrl+C (SIGINT) to the end of the process;
#   4. CPU time (utime + stime from /proc/<pid>/stat) per minute while watching a healthy session,
#      with the default timings and with a 0.5 s tick.
# Times come from the history database (transition and action times) against the moment the
# script acted. Needs the sqlite3 command.
#
#   bash bench/cli/measure-recovery.sh [build-folder] [rounds=3] [cpu-seconds=60]
set -euo pipefail
set -m

build=${1:-build}
rounds=${2:-3}
cpu_seconds=${3:-60}
bin=$(cd "$build/bin" && pwd)
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/halvex-measure.XXXXXX")
export LOCALAPPDATA=$scratch/data SystemRoot=$scratch/Windows
mkdir -p "$SystemRoot/System32" "$LOCALAPPDATA/Halvex"
ln -s "$bin/mstsc.exe" "$SystemRoot/System32/mstsc.exe"
# A lost connection makes the simulated client give up at once, with its dialog.
export HALVEX_SIM_RECONNECT_ATTEMPTS=0 HALVEX_SIM_CONNECT_TIMEOUT_S=2 HALVEX_SIM_POLL_S=0.1
db=$LOCALAPPDATA/Halvex/history.db
out=$scratch/monitor.out
monitor_pid='' server_pid=''

now() { date +%s.%N; }
clients() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [[ $(cat "/proc/$pid/comm" 2>/dev/null) == mstsc.exe ]] || continue
        [[ $(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) == Z ]] && continue
        tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "SystemRoot=$SystemRoot" && echo "$pid"
    done
    return 0
}
mark() { wc -l <"$out"; }
wait_for() { # text [after-line] [timeout]: the text in a line after that line of the output
    local text=$1 after=${2:-0} limit=${3:-120} i
    for ((i = 0; i < limit * 10; i++)); do
        tail -n +$((after + 1)) "$out" | grep -qF -- "$text" && return 0
        sleep 0.1
    done
    echo "timed out waiting for: $text" >&2
    tail -20 "$out" >&2
    return 1
}
cleanup() {
    set +e
    [[ -n $monitor_pid ]] && kill -INT "$monitor_pid" 2>/dev/null && wait "$monitor_pid" 2>/dev/null
    exec 3>&-
    for pid in $(clients); do kill -KILL "$pid"; done
    [[ -n $server_pid ]] && wait "$server_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

mkfifo "$scratch/server.in"
"$bin/rdp-server-sim" --port 0 <"$scratch/server.in" >"$scratch/server.out" 2>&1 &
server_pid=$!
exec 3>"$scratch/server.in"
for _ in $(seq 100); do
    port=$(sed -n 's/^listening [^ ]* \([0-9]*\)$/\1/p' "$scratch/server.out")
    [[ -n $port ]] && break
    sleep 0.1
done

write_config() { # settings members
    cat >"$LOCALAPPDATA/Halvex/config.json" <<EOF
{"profile": {"name": "Measure", "host": "127.0.0.1", "port": $port},
 "settings": {$1}}
EOF
}
start_monitor() {
    : >"$out"
    "$bin/halvex" monitor --live >"$out" 2>&1 &
    monitor_pid=$!
    wait_for "] HEALTH CONNECTED (CONFIRMED)"
}
stop_monitor() {
    local sent
    sent=$(now)
    kill -INT "$monitor_pid"
    wait "$monitor_pid" || true
    awk -v s="$sent" -v e="$(now)" 'BEGIN { printf "%-34s %.2f s\n", "Ctrl+C to exit", e - s }'
    monitor_pid=
}
# The first time after `since` of a transition into MONITORING from VERIFYING, and of a launch.
confirmed_after() {
    sqlite3 "$db" "SELECT min(time) FROM transitions WHERE old_phase='VERIFYING' AND \
new_phase='MONITORING' AND time >= $1"
}
launched_after() {
    sqlite3 "$db" "SELECT min(time) FROM actions WHERE kind='LAUNCH_CLIENT' AND \
result='launched' AND time >= $1"
}
report() { # label start
    local launched confirmed
    launched=$(launched_after "$2")
    confirmed=$(confirmed_after "$2")
    awk -v l="$launched" -v c="$confirmed" -v s="$2" -v label="$1" \
        'BEGIN { printf "%-34s launch after %6.2f s, session confirmed after %6.2f s\n", label, l - s, c - s }'
}

"$SystemRoot/System32/mstsc.exe" "/v:127.0.0.1:$port" >/dev/null 2>&1 &
disown

echo "== recovery timings (tick 1.0 s, probe interval 2.0 s, health check 5.0 s)"
write_config '"tick_interval_s": 1.0, "health_check_interval_s": 5.0, "heartbeat_interval_s": 30.0,
 "native_grace_s": 1.0, "native_idle_s": 30.0, "native_max_wait_s": 60.0, "verify_timeout_s": 15.0,
 "network_probe_interval_s": 2.0, "retry_delays_s": [2.0, 4.0], "retry_max_delay_s": 5.0'
start_monitor
for ((round = 1; round <= rounds; round++)); do
    at=$(mark)
    echo stop >&3
    echo drop >&3
    wait_for "STATE CHECKING -> WAITING_NETWORK" "$at"
    sleep 0.$((RANDOM % 10))$((RANDOM % 10)) # land anywhere in the probe interval
    at=$(mark)
    back=$(now)
    echo start >&3
    wait_for "session restored (fallback reconnect)" "$at"
    report "server back (round $round)" "$back"
done
for ((round = 1; round <= rounds; round++)); do
    victim=$(clients | head -1)
    sleep 0.$((RANDOM % 10))$((RANDOM % 10))
    at=$(mark)
    crashed=$(now)
    kill -KILL "$victim"
    wait_for "session restored (fallback reconnect)" "$at"
    report "client crash (round $round)" "$crashed"
done
stop_monitor

cpu_per_minute() { # label settings
    write_config "$2"
    start_monitor
    local hz first last started ended
    hz=$(getconf CLK_TCK)
    first=$(awk '{print $14 + $15}' "/proc/$monitor_pid/stat")
    started=$(now)
    sleep "$cpu_seconds"
    last=$(awk '{print $14 + $15}' "/proc/$monitor_pid/stat")
    ended=$(now)
    awk -v a="$first" -v b="$last" -v hz="$hz" -v s="$started" -v e="$ended" -v label="$1" \
        'BEGIN { printf "%-34s %.3f s CPU per minute (%.2f s over %.0f s)\n", label, (b - a) / hz * 60 / (e - s), (b - a) / hz, e - s }'
    stop_monitor
}
echo "== CPU of halvex monitor watching a healthy session"
cpu_per_minute "default timings (tick 2 s)" ''
cpu_per_minute "tick 0.5 s, health check 1 s" '"tick_interval_s": 0.5, "health_check_interval_s": 1.0'
