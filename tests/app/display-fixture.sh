#!/usr/bin/env bash
# A real X display with a system-tray host, for the desktop tests that need both.
#
#   display-fixture.sh start <state-folder>   # Xvfb on a free display, then trayer on it
#   display-fixture.sh start <state-folder> bare   # Xvfb alone: a desktop without a tray
#   display-fixture.sh stop  <state-folder>
#
# "start" writes the display name (":N") into <state-folder>/display once the tray host's
# panel exists; the tests read it from there. Both programs run in sessions of their own with
# every standard stream on a file, so the test driver does not wait for them.
set -euo pipefail

action=${1:?start or stop}
state=${2:?state folder}
mode=${3:-tray}

# The id in the file when that id still runs the named program (ids are reused).
running_id() {
    local pid_file=$1 name=$2 pid
    [[ -f $pid_file ]] || return 0
    pid=$(<"$pid_file")
    rm -f "$pid_file"
    if [[ -n $pid && $(cat "/proc/$pid/comm" 2>/dev/null) == "$name" ]]; then
        echo "$pid"
    fi
}

# Running and not merely waiting to be reaped.
alive() {
    local state
    state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null)
    [[ -n $state && $state != Z ]]
}

stop_all() {
    local pids
    pids=$(running_id "$state/trayer.pid" trayer; running_id "$state/xvfb.pid" Xvfb)
    rm -f "$state/display" "$state/display.number"
    [[ -n $pids ]] || return 0
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    for _ in $(seq 50); do
        local left=
        for pid in $pids; do alive "$pid" && left+=" $pid"; done
        [[ -z $left ]] && return 0
        sleep 0.1
    done
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
}

# Xvfb on a free display, then trayer on it; true once the tray host's panel exists.
start_once() {
    : >"$state/display.number"
    # Xvfb picks a free display number and writes it on descriptor 3 when it is ready.
    setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp \
        3>"$state/display.number" </dev/null >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    local number=
    for _ in $(seq 100); do
        number=$(tr -dc '0-9' <"$state/display.number")
        [[ -n $number ]] && break
        sleep 0.1
    done
    [[ -n $number ]] || return 1
    # The server answers before the tray host is started on it.
    for _ in $(seq 50); do
        DISPLAY=:$number xwininfo -root >/dev/null 2>&1 && break
        alive "$(<"$state/xvfb.pid")" || return 1
        sleep 0.1
    done
    DISPLAY=:$number xwininfo -root >/dev/null 2>&1 || return 1
    if [[ $mode == bare ]]; then
        echo ":$number" >"$state/display"
        return 0
    fi
    DISPLAY=:$number setsid trayer --edge bottom --align right --widthtype request \
        --height 24 </dev/null >"$state/trayer.log" 2>&1 &
    echo $! >"$state/trayer.pid"
    # trayer's "panel" window exists once it has claimed the tray.
    for _ in $(seq 100); do
        if DISPLAY=:$number xwininfo -root -tree 2>/dev/null | grep -q '"panel": ("panel"'; then
            echo ":$number" >"$state/display"
            return 0
        fi
        alive "$(<"$state/trayer.pid")" || return 1
        sleep 0.1
    done
    return 1
}

case $action in
stop)
    stop_all
    ;;
start)
    mkdir -p "$state"
    stop_all # whatever an interrupted run left behind
    # A display number can be taken between Xvfb's choice and its listening (another server
    # starting at the same time): then start again.
    for _ in 1 2 3; do
        if start_once; then
            echo "display-fixture: $(<"$state/display") ($mode)"
            exit 0
        fi
        stop_all
    done
    echo "display-fixture: no display with a tray host after 3 attempts" >&2
    cat "$state/xvfb.log" "$state/trayer.log" >&2
    exit 1
    ;;
*)
    echo "display-fixture: unknown action $action" >&2
    exit 2
    ;;
esac
