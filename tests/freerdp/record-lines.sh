#!/usr/bin/env bash
# Records what a real xfreerdp logs through each outage of the test server, for the reason
# table's tests (tests/freerdp/data/recorded/<version>/<case>.log and .exit). Needs root and a
# running fixture:  record-lines.sh <state> <xfreerdp|xfreerdp3> <out-folder> [case...]
set -uo pipefail
state=$(realpath "${1:?state}")
client=${2:?client}
out=$(realpath -m "${3:?out folder}")
shift 3
cases=("$@")
((${#cases[@]})) || cases=(up server-stop server-kill server-kill-retry blackhole down-at-launch cert-changed refused backend-kill sigterm)
server="$(dirname "$0")/xrdp-server.sh"
ns=$(<"$state/netns")
display=$(<"$state/display")
user=$(<"$state/user")
FILTER=${FILTER:-com.freerdp.core.connection:DEBUG,com.freerdp.channels.rdpdr.client:DEBUG}
home=$(mktemp -d /tmp/hxi32-rec.XXXXXX)
mkdir -p "$out"
if [[ $client == xfreerdp3 ]]; then tofu=/cert:tofu; else tofu=/cert-tofu; fi

run_client() { # name user extra-options...
    local name=$1 who=$2
    shift 2
    rm -f "$out/$name.log"
    ip netns exec "$ns" env DISPLAY="$display" HOME="$home" WLOG_LEVEL=INFO \
        WLOG_FILTER="$FILTER" \
        WLOG_APPENDER=file WLOG_FILEAPPENDER_OUTPUT_FILE_PATH="$out" \
        WLOG_FILEAPPENDER_OUTPUT_FILE_NAME="$name.log" \
        "$client" /v:127.0.0.1 /u:"$who" /p: "$tofu" "$@" </dev/null >/dev/null 2>&1 &
    pid=$!
}
finish() { # name seconds-to-wait
    local name=$1
    for _ in $(seq $(($2 * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
        wait "$pid" 2>/dev/null
        echo "running" >"$out/$name.exit"
    else
        wait "$pid"
        echo $? >"$out/$name.exit"
    fi
    echo "$name: $(<"$out/$name.exit")"
}
logged_on() { for _ in $(seq 150); do grep -q RDPDR_CHANNEL_STATE_READY "$out/$1.log" 2>/dev/null && return 0; sleep 0.1; done; return 1; }

for c in "${cases[@]}"; do
    # Each case trusts the server's certificate of the moment on its first use.
    rm -rf "$home/.config"
    case $c in
    up) run_client up "$user"; logged_on up; finish up 2 ;;
    server-stop) run_client $c "$user"; logged_on $c; "$server" server-stop "$state"; finish $c 20; "$server" server-start "$state" ;;
    server-kill) run_client $c "$user" -auto-reconnect; logged_on $c; "$server" server-kill "$state"; finish $c 20; "$server" server-start "$state" ;;
    server-kill-retry) run_client $c "$user" +auto-reconnect; logged_on $c; "$server" server-kill "$state"; finish $c 40; "$server" server-start "$state" ;;
    blackhole) run_client $c "$user" +auto-reconnect; logged_on $c; "$server" blackhole-on "$state"; sleep 12; "$server" blackhole-off "$state"; sleep 25; finish $c 1 ;;
    down-at-launch) "$server" server-stop "$state"; run_client $c "$user"; finish $c 25; "$server" server-start "$state" ;;
    cert-changed) run_client warm "$user"; logged_on warm; finish warm 1; rm -f "$out/warm."*
        "$server" server-stop "$state"; "$server" new-cert "$state"; "$server" server-start "$state"
        run_client $c "$user"; finish $c 20 ;;
    refused) run_client $c "$(<"$state/bad-user")"; finish $c 12 ;;
    backend-kill) run_client $c "$user" +auto-reconnect; logged_on $c; "$server" backend-kill "$state"; finish $c 30 ;;
    sigterm) run_client $c "$user"; logged_on $c; kill -TERM "$pid"; finish $c 10 ;;
    esac
done
rm -rf "$home"
