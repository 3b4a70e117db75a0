#!/usr/bin/env bash
# Measures the desktop application `Halvex` against the simulators, for the record (never a test):
#   1. time from the start of the process to its main window shown (mapped on the display),
#      over a few starts;
#      and, alternating with those, of a bare Qt window of the same size (bare-window), so the
#      two can be compared on a machine whose load changes;
#   2. resident memory (VmRSS of /proc/<pid>/status) and CPU seconds (utime + stime of
#      /proc/<pid>/stat) over a stretch of time while it watches a healthy session with the
#      default timings, first with the window shown, then started minimised to the tray; the
#      engine alone (`halvex monitor`, bench/cli/measure-monitor-idle.sh) is measured over the
#      same stretch beside the first of them, for comparison.
# Uses $DISPLAY when it is set; otherwise starts Xvfb with a tray host of its own (the tests'
# display fixture). The programs are copied first, so a rebuild meanwhile changes nothing.
# A Release build is what a user runs; pass its folder. Each invocation has its own scratch
# folder, display and server port, so the shown and minimised runs can go in parallel
# (starts=0 skips the start timings).
#
#   bash bench/desktop/measure-desktop.sh [build-folder] [seconds-per-run=600] [starts=5] \
#       [runs=both|shown|minimised]
set -euo pipefail
set -m

build=${1:-build}
seconds=${2:-600}
starts=${3:-5}
runs=${4:-both}
case $runs in both | shown | minimised) ;; *) echo "runs: both, shown or minimised" >&2; exit 2 ;; esac
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
command -v xdotool >/dev/null || { echo "xdotool is needed" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/halvex-desktop-measure.XXXXXX")
mkdir -p "$scratch/bin"
cp -r "$build/bin/Halvex" "$build/bin/bare-window" "$build/bin/mstsc.exe" \
    "$build/bin/rdp-server-sim" "$build/bin/fonts" "$scratch/bin/"
bin=$scratch/bin
export LOCALAPPDATA=$scratch/data SystemRoot=$scratch/Windows TMPDIR=$scratch/tmp
mkdir -p "$SystemRoot/System32" "$LOCALAPPDATA/Halvex" "$TMPDIR"
ln -s "$bin/mstsc.exe" "$SystemRoot/System32/mstsc.exe"
export HALVEX_SIM_POLL_S=0.1
app_pid='' server_pid='' client_pid='' own_display='' engine_pid=''

say() { printf 'measure: %s\n' "$*"; }
alive() { [[ -n $1 ]] && kill -0 "$1" 2>/dev/null; }

cleanup() {
    trap - INT TERM EXIT
    set +e
    if alive "$app_pid"; then
        kill -TERM "$app_pid"
        for _ in $(seq 150); do alive "$app_pid" || break; sleep 0.1; done
        alive "$app_pid" && kill -KILL "$app_pid"
    fi
    alive "$client_pid" && kill -TERM "$client_pid"
    alive "$engine_pid" && kill -TERM "$engine_pid"
    exec 3>&-
    for _ in $(seq 50); do alive "$server_pid" || break; sleep 0.1; done
    [[ -n $own_display ]] && bash "$source_dir/tests/app/display-fixture.sh" stop "$scratch/display"
    wait 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

if [[ -z ${DISPLAY:-} ]]; then
    bash "$source_dir/tests/app/display-fixture.sh" start "$scratch/display" >/dev/null
    own_display=1
    DISPLAY=$(<"$scratch/display/display")
    export DISPLAY
fi
say "display $DISPLAY"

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
# Default timings: what a user's installation does all day.
cat >"$LOCALAPPDATA/Halvex/config.json" <<EOF
{"profile": {"name": "Bench", "host": "127.0.0.1", "port": $port}}
EOF
"$SystemRoot/System32/mstsc.exe" "/v:127.0.0.1:$port" >/dev/null 2>&1 &
client_pid=$!
sleep 2

# The main window: mapped, titled "Halvex" (or the bare window's title) and at least its
# minimum size.
window_shown() {
    local id width
    for id in $(xdotool search --onlyvisible --name "^${1:-Halvex}\$" 2>/dev/null); do
        width=$(xdotool getwindowgeometry --shell "$id" | sed -n 's/^WIDTH=//p')
        ((width >= 1000)) && return 0
    done
    return 1
}

stop_app() {
    kill -TERM "$app_pid"
    for _ in $(seq 150); do alive "$app_pid" || break; sleep 0.1; done
    wait "$app_pid" 2>/dev/null || true
    app_pid=
}

# 1. Start to window shown, Halvex and the bare window in turn; each time in ms to `took`.
took=0
time_start() {
    local program=$1 title=$2 begin
    begin=$(date +%s%N)
    "$bin/$program" >>"$scratch/app.out" 2>&1 &
    app_pid=$!
    until window_shown "$title"; do
        alive "$app_pid" || { say "$program ended early"; cat "$scratch/app.out"; exit 1; }
        sleep 0.01
    done
    took=$((($(date +%s%N) - begin) / 1000000))
    stop_app
}
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
times=() bare=()
for ((i = 0; i < starts; i++)); do
    time_start Halvex Halvex
    times+=("$took")
    time_start bare-window bare-window
    bare+=("$took")
done
if ((starts > 0)); then
    say "start to window shown (ms): ${times[*]}"
    say "bare Qt window, start to shown (ms): ${bare[*]}"
    awk -v h="$(median "${times[@]}")" -v b="$(median "${bare[@]}")" \
        'BEGIN {printf "measure: medians %d ms against %d ms: %.2f times a bare window\n", h, b, h / b}'
fi

clock_ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# 2. A healthy session watched for a while: RSS each minute, CPU seconds over the whole stretch.
watch_run() {
    local label=$1
    shift
    "$bin/Halvex" "$@" >>"$scratch/app.out" 2>&1 &
    app_pid=$!
    sleep 20 # start-up, replay of the history, first ticks
    local start_ticks rss_first rss_max rss samples=() elapsed=0
    start_ticks=$(cpu_ticks "$app_pid")
    rss_first=$(rss_kb "$app_pid")
    rss_max=$rss_first
    while ((elapsed < seconds)); do
        local step=$((seconds - elapsed < 60 ? seconds - elapsed : 60))
        sleep "$step"
        elapsed=$((elapsed + step))
        alive "$app_pid" || { say "Halvex ended during the run"; cat "$scratch/app.out"; exit 1; }
        rss=$(rss_kb "$app_pid")
        samples+=("$rss")
        ((rss > rss_max)) && rss_max=$rss
    done
    local used=$(($(cpu_ticks "$app_pid") - start_ticks))
    say "$label: ${seconds}s watched; CPU $(awk -v t="$used" -v hz="$clock_ticks" -v s="$seconds" \
        'BEGIN {printf "%.2f s, %.3f s per minute", t / hz, t / hz * 60 / s}'); RSS ${rss_first} kB at the start, ${rss} kB at the end, ${rss_max} kB at most"
    say "$label: RSS each minute (kB): ${samples[*]}"
    stop_app
}
# The engine alone over the same stretch, in its own scratch folder and server.
if ((seconds > 0)); then
    bash "$source_dir/bench/cli/measure-monitor-idle.sh" "$build" "$seconds" \
        >"$scratch/engine.out" 2>&1 &
    engine_pid=$!
fi
[[ $runs == minimised ]] || watch_run "window shown"
if [[ $runs != shown ]]; then
    watch_run "minimised to the tray" --minimized
    grep -c "started minimized to tray" "$LOCALAPPDATA/Halvex/logs/halvex.log" >/dev/null ||
        say "warning: the minimised run did not start in the tray"
fi
if [[ -n $engine_pid ]]; then
    wait "$engine_pid" || true
    engine_pid=
    sed -n 's/^measure: halvex monitor/measure: engine alone, halvex monitor/p' "$scratch/engine.out"
fi
