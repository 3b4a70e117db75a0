#!/usr/bin/env bash
# Measures `halvex monitor --live` watching a healthy session with the default timings, for the
# record (never a test): CPU seconds (utime + stime of /proc/<pid>/stat) per minute over a
# stretch of time, and resident memory (VmRSS) at its start and end and at most, sampled each
# minute. The programs are copied first, so a rebuild meanwhile changes nothing. CPU seconds of
# the measured process stay meaningful on a busy machine; its wall-clock timings would not.
#
#   bash bench/cli/measure-monitor-idle.sh [build-folder] [seconds=600]
set -euo pipefail
set -m

build=${1:-build}
seconds=${2:-600}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hx-idle.XXXXXX")
mkdir -p "$scratch/bin"
cp "$build/bin/halvex" "$build/bin/mstsc.exe" "$build/bin/rdp-server-sim" "$scratch/bin/"
bin=$scratch/bin
export LOCALAPPDATA=$scratch/data SystemRoot=$scratch/Windows
mkdir -p "$SystemRoot/System32" "$LOCALAPPDATA/Halvex"
ln -s "$bin/mstsc.exe" "$SystemRoot/System32/mstsc.exe"
export HALVEX_SIM_POLL_S=0.1
out=$scratch/monitor.out
monitor_pid='' server_pid='' client_pid=''

say() { printf 'measure: %s\n' "$*"; }
alive() { [[ -n $1 ]] && kill -0 "$1" 2>/dev/null; }
cleanup() {
    trap - INT TERM EXIT
    set +e
    if alive "$monitor_pid"; then
        kill -INT "$monitor_pid"
        for _ in $(seq 150); do alive "$monitor_pid" || break; sleep 0.1; done
        alive "$monitor_pid" && kill -KILL "$monitor_pid"
    fi
    alive "$client_pid" && kill -TERM "$client_pid"
    exec 3>&-
    for _ in $(seq 50); do alive "$server_pid" || break; sleep 0.1; done
    wait 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkfifo "$scratch/server.in"
"$bin/rdp-server-sim" --port 0 <"$scratch/server.in" >"$scratch/server.out" 2>&1 &
server_pid=$!
exec 3>"$scratch/server.in"
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^listening [^ ]* \([0-9]*\)$/\1/p' "$scratch/server.out")
    [[ -n $port ]] && break
    sleep 0.1
done
[[ -n $port ]] || { say "the server simulator did not start"; exit 1; }
cat >"$LOCALAPPDATA/Halvex/config.json" <<EOF
{"profile": {"name": "Measure", "host": "127.0.0.1", "port": $port}}
EOF
"$SystemRoot/System32/mstsc.exe" "/v:127.0.0.1:$port" >/dev/null 2>&1 &
client_pid=$!
sleep 2

"$bin/halvex" monitor --live >"$out" 2>&1 &
monitor_pid=$!
for _ in $(seq 600); do
    grep -qF "] HEALTH CONNECTED (CONFIRMED)" "$out" && break
    alive "$monitor_pid" || { say "halvex ended early"; cat "$out"; exit 1; }
    sleep 0.1
done
grep -qF "] HEALTH CONNECTED (CONFIRMED)" "$out" || { say "no healthy session"; cat "$out"; exit 1; }
sleep 10 # past start-up and the first checks

hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
first=$(cpu_ticks "$monitor_pid")
rss_first=$(rss_kb "$monitor_pid")
rss_max=$rss_first
samples=()
started=$(date +%s.%N)
elapsed=0
while ((elapsed < seconds)); do
    step=$((seconds - elapsed < 60 ? seconds - elapsed : 60))
    sleep "$step"
    elapsed=$((elapsed + step))
    alive "$monitor_pid" || { say "halvex ended during the run"; cat "$out"; exit 1; }
    rss=$(rss_kb "$monitor_pid")
    samples+=("$rss")
    ((rss > rss_max)) && rss_max=$rss
done
last=$(cpu_ticks "$monitor_pid")
ended=$(date +%s.%N)
grep -qF "HEALTH CONNECTED" "$out" || say "warning: the session was not healthy"
awk -v a="$first" -v b="$last" -v hz="$hz" -v s="$started" -v e="$ended" \
    'BEGIN { printf "measure: halvex monitor --live, healthy session: %.3f CPU s per minute (%.2f s over %.0f s)\n", (b - a) / hz * 60 / (e - s), (b - a) / hz, e - s }'
say "RSS ${rss_first} kB at the start, ${rss} kB at the end, ${rss_max} kB at most"
say "RSS each minute (kB): ${samples[*]}"
say "state changes during the run: $(grep -c 'STATE ' "$out" || true) lines of STATE in total"
