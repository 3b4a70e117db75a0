#!/usr/bin/env bash
# A soak of `halvex monitor --live` with the FreeRDP family against a real xrdp, for the record
# (never a test): for the given time, faults at random (the server restarted, the server
# killed, the port black-holed, the session's X server killed), each followed by the wait for
# the session to be confirmed again or handed to the user. At the end: faults, recoveries,
# hand-overs, the transitions printed against those in the history, and the monitor's
# resident memory at the start and the end. Needs root (namespaces), sqlite3 and xfreerdp.
#
#   bash bench/freerdp/soak.sh [build-folder=build] [minutes=30] [xfreerdp|xfreerdp3]
#
# SOAK_FAULTS (for example "blackhole backend-kill") limits the faults to those kinds. When a
# fault is lost, the monitor's output and FreeRDP's logs are kept in a folder named at the end.
set -euo pipefail

build=${1:-build}
minutes=${2:-30}
program=/usr/bin/${3:-xfreerdp}
here=$(cd "$(dirname "$0")" && pwd)
server=$here/../../tests/freerdp/xrdp-server.sh
bin=$(cd "$build/bin" && pwd)
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed" >&2; exit 1; }
[[ -x $program ]] || { echo "$program is not installed" >&2; exit 1; }

scratch=$(mktemp -d /tmp/hxi32-soak.XXXXXX)
state=$scratch/xrdp
netns=hx-i32-soak-$$
data=$scratch/data
logs=$data/Halvex/freerdp
out=$scratch/monitor.out
mkdir -p "$data/Halvex" "$logs" "$scratch/home" "$scratch/bin"
chmod 0700 "$logs"
ln -s "$program" "$scratch/bin/$(basename "$program")"
trust=/cert-tofu
[[ $(basename "$program") == xfreerdp3 ]] && trust=/cert:tofu
options="/u:hxi32 /p: $trust +auto-reconnect"
cat >"$data/Halvex/config.json" <<JSON
{"profile": {"name": "Soak", "host": "127.0.0.1", "port": 3389, "client": "freerdp",
             "freerdp_options": "$options"},
 "settings": {"tick_interval_s": 1.0, "health_check_interval_s": 2.0, "native_grace_s": 30.0,
              "native_idle_s": 30.0, "verify_timeout_s": 45.0, "network_probe_interval_s": 2.0,
              "retry_delays_s": [2.0, 5.0, 10.0, 20.0]}}
JSON

monitor_pid=''
cleanup() {
    set +e
    [[ -n $monitor_pid ]] && kill -INT "$monitor_pid" 2>/dev/null && wait "$monitor_pid" 2>/dev/null
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [[ $(cat "/proc/$pid/comm" 2>/dev/null) == xfreerdp* ]] || continue
        tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "WLOG_FILEAPPENDER_OUTPUT_FILE_PATH=$logs" &&
            kill -KILL "$pid"
    done
    bash "$server" stop "$state" >/dev/null 2>&1
    if ((${lost:-0} > 0)); then
        kept=$(mktemp -d /tmp/hx-soak-lost.XXXXXX)
        cp -r "$out" "$logs" "$kept/" 2>/dev/null
        echo "soak: the monitor's output and FreeRDP's logs are kept in $kept" >&2
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

bash "$server" start "$state" "$netns"
in_ns() { ip netns exec "$netns" env HOME="$scratch/home" LOCALAPPDATA="$data" \
    DISPLAY="$(<"$state/display")" "$@"; }

# The user's first client, logging where the monitor reads, as the launcher starts one.
echo "# halvex target=127.0.0.1:3389" >"$logs/00000000-first.log"
(
    in_ns env WLOG_LEVEL=INFO \
        WLOG_FILTER=com.freerdp.core.connection:DEBUG,com.freerdp.channels.rdpdr.client:DEBUG \
        WLOG_APPENDER=file WLOG_FILEAPPENDER_OUTPUT_FILE_PATH="$logs" \
        WLOG_FILEAPPENDER_OUTPUT_FILE_NAME=00000000-first.log \
        "$program" /v:127.0.0.1 $options </dev/null >>"$logs/00000000-first.log" 2>&1 &
    pid=$!
    wait "$pid"
    echo "$pid exit $?" >"$logs/00000000-first.log.exit"
) &

# Started directly (ip and env exec it), so that the id is the monitor's own.
ip netns exec "$netns" env HOME="$scratch/home" LOCALAPPDATA="$data" \
    DISPLAY="$(<"$state/display")" PATH="$scratch/bin" "$bin/halvex" monitor --live >"$out" 2>&1 &
monitor_pid=$!

lines() { wc -l <"$out"; }
# After line $1: the session restored, a hand-over to the user, or a fault that never broke
# the session (no phase change for 45 s while the health stays confirmed); prints which.
settle() {
    local after=$1 limit=$2 i text
    for ((i = 0; i < limit * 10; i++)); do
        text=$(tail -n +$((after + 1)) "$out")
        if grep -qF -- "session restored" <<<"$text"; then
            echo recovered
            return 0
        fi
        if grep -qE -- "-> (AUTHENTICATION_REQUIRED|RECOVERY_FAILED)" <<<"$text"; then
            echo handed
            return 0
        fi
        if ((i >= 450)) && ! grep -qF -- "] STATE " <<<"$text" &&
            [[ $(grep -F -- "] HEALTH " <<<"$text" | tail -1) == *"HEALTH CONNECTED (CONFIRMED)"* ]]; then
            echo unnoticed
            return 0
        fi
        sleep 0.1
    done
    echo lost
}
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$monitor_pid/status"; }

for _ in $(seq 900); do grep -qF "HEALTH CONNECTED (CONFIRMED)" "$out" && break; sleep 0.1; done
grep -qF "HEALTH CONNECTED (CONFIRMED)" "$out" || { echo "the first session never came up" >&2; tail -20 "$out" >&2; exit 1; }
rss_start=$(rss)
faults=0 recovered=0 handed=0 unnoticed=0 lost=0
declare -A kinds=()
end=$(($(date +%s) + minutes * 60))
start_time=$(date +%s)
while (($(date +%s) < end)); do
    sleep $((5 + RANDOM % 20))
    mark=$(lines)
    read -ra allowed <<<"${SOAK_FAULTS:-server-restart server-kill blackhole backend-kill}"
    case ${allowed[RANDOM % ${#allowed[@]}]} in
    server-restart) kind=server-restart; bash "$server" server-stop "$state"; sleep $((2 + RANDOM % 20)); bash "$server" server-start "$state" ;;
    server-kill) kind=server-kill; bash "$server" server-kill "$state"; sleep $((1 + RANDOM % 10)); bash "$server" server-start "$state" ;;
    blackhole) kind=blackhole; bash "$server" blackhole-on "$state"; sleep $((5 + RANDOM % 40)); bash "$server" blackhole-off "$state" ;;
    backend-kill) kind=backend-kill; bash "$server" backend-kill "$state" ;;
    *) echo "SOAK_FAULTS: unknown fault kind" >&2; exit 2 ;;
    esac
    back=$(date +%s.%N)
    result=$(settle "$mark" 240)
    took=$(echo "$(date +%s.%N) - $back" | bc)
    faults=$((faults + 1))
    kinds[$kind]=$((${kinds[$kind]:-0} + 1))
    case $result in
    recovered) recovered=$((recovered + 1)) ;;
    handed) handed=$((handed + 1)) ;;
    unnoticed) unnoticed=$((unnoticed + 1)) ;;
    *) lost=$((lost + 1)); echo "lost after $kind at line $mark of the monitor's output" >&2 ;;
    esac
    printf 'fault %d %-14s %-9s %6.1f s  rss %s kB\n' "$faults" "$kind" "$result" "$took" "$(rss)"
done
rss_end=$(rss)
kill -INT "$monitor_pid"
wait "$monitor_pid" || true
monitor_pid=''
printed=$(grep -c '] STATE ' "$out" || true)
stored=$(sqlite3 "$data/Halvex/history.db" "SELECT COUNT(*) FROM transitions" 2>/dev/null || echo '?')
launched=$(sqlite3 "$data/Halvex/history.db" "SELECT COUNT(*) FROM actions WHERE kind='LAUNCH_CLIENT'" 2>/dev/null || echo '?')
echo "soak: $(basename "$program"), $(( ($(date +%s) - start_time) / 60 )) min, faults $faults (${kinds[*]@K})"
echo "soak: recovered $recovered, handed to the user $handed, never broke the session $unnoticed, lost $lost, relaunches $launched"
echo "soak: transitions printed $printed, in the history $stored"
echo "soak: monitor memory (RSS) $rss_start kB at the start, $rss_end kB at the end"
