#!/usr/bin/env bash
# What the user waits for while the name server never answers. In a private mount namespace
# whose /etc/resolv.conf names a loopback server that swallows every query, with the
# configured server a name that only that server could resolve:
#   - quitting the desktop ends the process within 2 s, although a lookup is still in flight;
#   - a second start during that quit brings up a window (or says why), never ends silently;
#   - `halvex check` and `halvex cert` end within their 5 s limit and a second;
#   - `halvex monitor` ends within 1 s of Ctrl+C, and its stop logs no failed tick.
# Needs HALVEX_BIN_DIR, HALVEX_DEAD_NAME_SERVER and HALVEX_TEST_DISPLAY_FILE; ends with 77
# (skipped) where a private mount namespace is not allowed.
set -u

if [[ -z ${HALVEX_PRIVATE_MOUNTS:-} ]]; then
    if ! unshare -m true 2>/dev/null; then
        echo "skipped: no private mount namespace here (needs root)"
        exit 77
    fi
    HALVEX_PRIVATE_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
fi

# Job control: background jobs keep Ctrl+C's signal instead of ignoring it.
set -m

bin=${HALVEX_BIN_DIR:?}
scratch=$(mktemp -d /tmp/hxd-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null
    done
    umount /etc/resolv.conf 2>/dev/null
    rm -rf -- "$scratch"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

now() { date +%s.%N; }
# Seconds from $1 to $2.
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
# True when $1 < $2.
below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
# Re-checks the command on every try until it holds or $1 seconds have passed.
eventually() {
    local limit=$1
    shift
    local end
    end=$(awk -v t="$(now)" -v l="$limit" 'BEGIN { printf "%.3f", t + l }')
    while ! "$@"; do
        below "$(now)" "$end" || return 1
        sleep 0.05
    done
}
alive() { kill -0 "$1" 2>/dev/null; }

# The name server on a loopback address of its own (another test may hold another).
queries=$scratch/queries
server_out=$scratch/name-server.out
started_server=
for _ in 1 2 3 4 5; do
    address=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
    : >"$server_out"
    "${HALVEX_DEAD_NAME_SERVER:?}" "$address" "$queries" >"$server_out" 2>&1 &
    server=$!
    if eventually 5 grep -q ready "$server_out"; then
        pids+=("$server")
        started_server=1
        break
    fi
    kill -KILL "$server" 2>/dev/null
done
[[ -n $started_server ]] || {
    echo "cannot start the name server"
    cat "$server_out"
    exit 1
}
printf 'nameserver %s\n' "$address" >"$scratch/resolv.conf"
mount --bind "$scratch/resolv.conf" /etc/resolv.conf || {
    echo "skipped: cannot replace /etc/resolv.conf here"
    exit 77
}

host=rdp.halvex-blackhole.example
mkdir -p "$scratch/data/Halvex" "$scratch/root/System32" "$scratch/home"
printf '{"profile": {"name": "Test", "host": "%s", "port": 3389}, "settings": {"tick_interval_s": 0.5}}\n' \
    "$host" >"$scratch/data/Halvex/config.json"
export HOME=$scratch/home LOCALAPPDATA=$scratch/data SystemRoot=$scratch/root
export DISPLAY
DISPLAY=$(<"${HALVEX_TEST_DISPLAY_FILE:?}")
export QT_QPA_PLATFORM=xcb
log=$scratch/data/Halvex/logs/halvex.log

query_count() { [[ -f $queries ]] && wc -l <"$queries" || echo 0; }
queried_since() { [[ $(query_count) -gt $1 ]]; }
has_visible_window() { [[ -n $(xdotool search --onlyvisible --pid "$1" 2>/dev/null) ]]; }
# The widest visible window of the process, as "WIDTHxHEIGHT".
window_size() {
    local best=0 size=
    for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
        local w h
        eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(WIDTH|HEIGHT)=' |
            sed 's/^WIDTH=/w=/; s/^HEIGHT=/h=/')"
        if ((w > best)); then
            best=$w
            size=${w}x${h}
        fi
    done
    echo "$size"
}

# Starts the desktop; waits until its window shows and its engine's lookup has gone out and
# outlived the probe's time limit, so that it is a lookup given up and still running.
start_desktop() {
    local out=$1 before
    before=$(query_count)
    "$bin/Halvex" >"$out" 2>&1 &
    desktop=$!
    pids+=("$desktop")
    eventually 20 has_visible_window "$desktop" || fail "the desktop shows no window"
    eventually 20 queried_since "$before" || fail "the desktop asked no name server"
    sleep 3.5
}

echo "== quit while a lookup hangs"
start_desktop "$scratch/desktop1.out"
quit_at=$(now)
kill -TERM "$desktop"
wait "$desktop"
code=$?
took=$(since "$quit_at" "$(now)")
echo "desktop quit took $took s (exit code $code)"
below "$took" 2.0 || fail "quitting took $took s"
[[ $code -eq 0 ]] || fail "the desktop ended with $code"
grep -q Sanitizer "$scratch/desktop1.out" && fail "sanitizer report: $(<"$scratch/desktop1.out")"

echo "== a second start during the quit"
start_desktop "$scratch/desktop2.out"
first=$desktop
kill -TERM "$first"
"$bin/Halvex" >"$scratch/desktop3.out" 2>&1 &
second=$!
pids+=("$second")
if eventually 15 has_visible_window "$second"; then
    echo "second start shows a window ($(window_size "$second")) $(alive "$first" && echo 'while the first runs' || echo 'after the first ended')"
else
    alive "$second" && state="still running" || state="ended"
    fail "the second start shows nothing ($state)"
fi
wait "$first"
quit_at=$(now)
kill -TERM "$second" 2>/dev/null
wait "$second"
code=$?
echo "second instance quit took $(since "$quit_at" "$(now)") s (exit code $code)"
[[ $code -eq 0 ]] || fail "the second instance ended with $code: $(<"$scratch/desktop3.out")"

# A command and its time limit.
timed() {
    local limit=$1 name=$2
    shift 2
    local at code took
    at=$(now)
    "$@" >"$scratch/$name.out" 2>&1
    code=$?
    took=$(since "$at" "$(now)")
    echo "$name took $took s (exit code $code)"
    sed 's/^/    /' "$scratch/$name.out"
    below "$took" "$limit" || fail "$name took $took s"
    return $code
}

echo "== check"
timed 6.0 check "$bin/halvex" check --host "$host" || fail "check ended with an error"
grep -q "^resolved .*: failed$" "$scratch/check.out" || fail "check did not report the failed lookup"
grep -q "reachable     : False$" "$scratch/check.out" || fail "check did not report the probe"

echo "== cert"
timed 6.0 cert "$bin/halvex" cert --host "$host" && fail "cert reported success"

echo "== monitor and Ctrl+C"
before=$(query_count)
: >"$log"
"$bin/halvex" monitor --host "$host" >"$scratch/monitor.out" 2>&1 &
monitor=$!
pids+=("$monitor")
eventually 20 grep -q "^replayed" "$scratch/monitor.out" || fail "monitor did not start"
eventually 20 queried_since "$before" || fail "monitor asked no name server"
sleep 1
interrupt_at=$(now)
kill -INT "$monitor"
wait "$monitor"
code=$?
took=$(since "$interrupt_at" "$(now)")
echo "monitor after Ctrl+C took $took s (exit code $code)"
below "$took" 1.0 || fail "monitor took $took s to end after Ctrl+C"
[[ $code -eq 0 ]] || fail "monitor ended with $code"
grep -q "^stopped$" "$scratch/monitor.out" || fail "monitor did not print stopped"
if grep -E "^[0-9-]+ [0-9:,]+ (ERROR|CRITICAL)" "$log" | grep -q .; then
    fail "the stop logged errors:"
    grep -E -A3 "^[0-9-]+ [0-9:,]+ (ERROR|CRITICAL)" "$log"
fi

[[ $failures -eq 0 ]] || exit 1
echo "all held"
