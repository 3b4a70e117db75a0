#!/usr/bin/env bash
# A real xrdp server (sessions on Xvnc) on the loopback of a network namespace of its own, for
# the FreeRDP tests. Its daemons run in a private mount namespace in which the test's own
# configuration, certificate and user accounts are mounted over the machine's, so the machine's
# xrdp, its accounts and its other X displays are never touched.
#
#   xrdp-server.sh start <state> <netns>   # namespace, accounts, sesman, xrdp, a client display
#   xrdp-server.sh stop  <state>           # everything started, and the namespace
#   xrdp-server.sh <command> <state>       # an outage or a mend, below
#
# Commands: server-stop (SIGTERM to xrdp, sesman and the sessions), server-kill (SIGKILL
# to every xrdp process: connections close without a word), server-start, blackhole-on,
# blackhole-off (the port's packets dropped), backend-kill (the session's Xvnc), new-cert (a
# certificate of another key; takes effect at the next server-start).
#
# xrdp listens on every address of the namespace: 127.0.0.1 is the monitored server, 127.0.0.2
# stands for another server.
#
# <state> gets: netns (its name), display (the client's X display, ":N"), user and
# bad-user (the account that logs on, with an empty password, and one whose logon is refused);
# hxi32b logs on like the first, for a session of someone else.
set -euo pipefail

action=${1:?command}
state=$(realpath -m "${2:?state folder}")
USER_NAME=hxi32
BAD_USER=hxi32x
OTHER_USER=hxi32b
PORT=3389

in_ns() { nsenter --target "$(<"$state/holder.pid")" --net --mount -- "$@"; }

# Running and not merely waiting to be reaped.
alive() {
    local s
    s=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null)
    [[ -n $s && $s != Z ]]
}

# Waits until none of the ids runs, up to 5 s; then kills what is left.
wait_gone() {
    for _ in $(seq 50); do
        local left=
        for pid in "$@"; do alive "$pid" && left+=" $pid"; done
        [[ -z $left ]] && return 0
        sleep 0.1
    done
    kill -KILL "$@" 2>/dev/null || true
}

# Ids of processes in the server's namespace that run `name`.
ns_pids() {
    local name=$1 holder ns pid
    holder=$(<"$state/holder.pid")
    ns=$(readlink "/proc/$holder/ns/mnt")
    for pid in /proc/[0-9]*; do
        pid=${pid#/proc/}
        [[ $(cat "/proc/$pid/comm" 2>/dev/null) == "$name" ]] || continue
        [[ $(readlink "/proc/$pid/ns/mnt" 2>/dev/null) == "$ns" ]] && echo "$pid"
    done
    return 0
}

make_cert() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=hx-i32-$RANDOM" \
        -keyout "$state/etc/key.pem" -out "$state/etc/cert.pem" >/dev/null 2>&1
    chmod 0600 "$state/etc/key.pem"
}

configure() {
    rm -rf "$state/etc" "$state/home" "$state/accounts"
    mkdir -p "$state/etc" "$state/home/$USER_NAME" "$state/home/$BAD_USER" \
        "$state/home/$OTHER_USER" "$state/accounts"
    cp -a /etc/xrdp/km-*.ini /etc/xrdp/xrdp_keyboard.ini /etc/xrdp/rsakeys.ini "$state/etc/" 2>/dev/null || true
    make_cert
    cat >"$state/etc/xrdp.ini" <<INI
[Globals]
ini_version=1
fork=true
port=$PORT
tcp_nodelay=true
tcp_keepalive=true
security_layer=tls
crypt_level=high
certificate=/etc/xrdp/cert.pem
key_file=/etc/xrdp/key.pem
ssl_protocols=TLSv1.2, TLSv1.3
autorun=Xvnc
allow_channels=true
max_bpp=24
new_cursors=true
use_fastpath=both
[Logging]
LogFile=/mnt/xrdp.log
LogLevel=INFO
EnableSyslog=false
[Channels]
rdpdr=true
rdpsnd=false
drdynvc=true
cliprdr=true
rail=false
xrdpvr=false
tcutils=false
[Xvnc]
name=Xvnc
lib=libvnc.so
username=ask
password=ask
ip=127.0.0.1
port=-1
INI
    cat >"$state/etc/sesman.ini" <<INI
[Globals]
ListenAddress=127.0.0.1
ListenPort=3350
EnableUserWindowManager=false
DefaultWindowManager=/etc/xrdp/startwm.sh
ReconnectScript=/etc/xrdp/reconnectwm.sh
[Security]
AllowRootLogin=false
MaxLoginRetry=4
AlwaysGroupCheck=false
[Sessions]
X11DisplayOffset=10
MaxSessions=10
KillDisconnected=false
DisconnectedTimeLimit=0
IdleTimeLimit=0
Policy=Default
[Logging]
LogFile=/mnt/sesman.log
LogLevel=INFO
EnableSyslog=false
[Xvnc]
param=Xvnc
param=-bs
param=-nolisten
param=tcp
param=-localhost
param=-dpi
param=96
[Chansrv]
FuseMountName=thinclient_drives
FileUmask=077
[ChansrvLogging]
LogLevel=INFO
EnableSyslog=false
INI
    # The session's "desktop" lives as long as its X server, as a window manager does.
    printf '#!/bin/sh\nexec xprop -root -spy >/dev/null 2>&1\n' >"$state/etc/startwm.sh"
    printf '#!/bin/sh\nexit 0\n' >"$state/etc/reconnectwm.sh"
    chmod 0755 "$state/etc/startwm.sh" "$state/etc/reconnectwm.sh"

    # Accounts: the machine's, plus the test users, seen only inside the namespace. The first
    # and the third have an empty password (pam_unix's nullok), the second one no client is
    # ever given. The third is someone else's session beside the first's.
    local uid=$((40000 + $(printf '%s' "$state" | cksum | cut -c1-4) % 20000))
    cp /etc/passwd /etc/group /etc/shadow "$state/accounts/"
    echo "$USER_NAME:x:$uid:$uid::/mnt/home/$USER_NAME:/bin/sh" >>"$state/accounts/passwd"
    echo "$BAD_USER:x:$((uid + 1)):$uid::/mnt/home/$BAD_USER:/bin/sh" >>"$state/accounts/passwd"
    echo "$OTHER_USER:x:$((uid + 2)):$uid::/mnt/home/$OTHER_USER:/bin/sh" >>"$state/accounts/passwd"
    echo "$USER_NAME:x:$uid:" >>"$state/accounts/group"
    echo "$OTHER_USER::19000:0:99999:7:::" >>"$state/accounts/shadow"
    echo "$USER_NAME::19000:0:99999:7:::" >>"$state/accounts/shadow"
    echo "$BAD_USER:$(openssl passwd -6 "never-$RANDOM$RANDOM"):19000:0:99999:7:::" \
        >>"$state/accounts/shadow"
    chmod 0640 "$state/accounts/shadow"
    chown "$uid:$uid" "$state/home/$USER_NAME"
    chown "$((uid + 1)):$uid" "$state/home/$BAD_USER"
    chown "$((uid + 2)):$uid" "$state/home/$OTHER_USER"
    echo "$USER_NAME" >"$state/user"
    echo "$BAD_USER" >"$state/bad-user"
}

# Inside the new mount namespace: the mounts, then a holder that keeps the namespace.
holder() {
    mount --bind "$state" /mnt
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    mount -t tmpfs -o mode=0755 tmpfs /run
    mkdir -p /run/xrdp/sockdir
    chmod 1777 /run/xrdp/sockdir
    mount --bind /mnt/etc /etc/xrdp
    for f in passwd group shadow; do mount --bind "/mnt/accounts/$f" "/etc/$f"; done
    ip link set lo up
    # An address of the namespace's own beyond loopback's, so that the local network counts as
    # up (a documentation address: nothing is ever sent to it).
    ip addr add 192.0.2.32/32 dev lo
    exec sleep 1000000
}

server_start() {
    if [[ -n $(ns_pids xrdp-sesman) ]]; then :; else
        in_ns setsid xrdp-sesman --nodaemon </dev/null >>"$state/sesman.out" 2>&1 &
    fi
    in_ns setsid xrdp --nodaemon </dev/null >>"$state/xrdp.out" 2>&1 &
    # Listening once the port answers inside the namespace.
    for _ in $(seq 100); do
        if in_ns bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT" 2>/dev/null; then return 0; fi
        sleep 0.1
    done
    echo "xrdp-server: xrdp does not listen" >&2
    return 1
}

signal_all() {
    local sig=$1
    shift
    local pids=()
    for name in "$@"; do mapfile -t -O "${#pids[@]}" pids < <(ns_pids "$name"); done
    ((${#pids[@]})) || return 0
    kill "-$sig" "${pids[@]}" 2>/dev/null || true
    wait_gone "${pids[@]}"
}

start() {
    local netns=${3:?netns name}
    mkdir -p "$state"
    "$0" stop "$state" || true
    configure
    ip netns add "$netns"
    echo "$netns" >"$state/netns"
    ip netns exec "$netns" unshare --mount --propagation private \
        setsid bash "$0" holder "$state" </dev/null >"$state/holder.out" 2>&1 &
    echo $! >"$state/holder.pid"
    for _ in $(seq 50); do
        [[ -d /proc/$(<"$state/holder.pid") ]] || break
        [[ $(readlink "/proc/$(<"$state/holder.pid")/exe") == */sleep ]] && break
        sleep 0.1
    done
    # ip netns exec keeps the unshare as the holder's id; the mounts are done once it sleeps.
    server_start
    # A display for the clients, in the namespace (its abstract socket is the namespace's).
    : >"$state/display.number"
    # Never reset when its last client leaves: a reset looks the machine's name up again,
    # which in a namespace without a name server hangs the display for good.
    ip netns exec "$netns" setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset \
        3>"$state/display.number" </dev/null >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 100); do
        [[ -s $state/display.number ]] && break
        sleep 0.1
    done
    echo ":$(tr -d '[:space:]' <"$state/display.number")" >"$state/display"
}

stop() {
    if [[ -f $state/holder.pid ]] && alive "$(<"$state/holder.pid")"; then
        signal_all TERM xrdp xrdp-sesman Xvnc xrdp-chansrv xprop sleep
        kill "$(<"$state/holder.pid")" 2>/dev/null || true
    fi
    if [[ -f $state/xvfb.pid ]] && [[ $(cat "/proc/$(<"$state/xvfb.pid")/comm" 2>/dev/null) == Xvfb ]]; then
        kill "$(<"$state/xvfb.pid")" 2>/dev/null || true
    fi
    rm -f "$state/holder.pid" "$state/xvfb.pid"
    if [[ -f $state/netns ]]; then
        ip netns delete "$(<"$state/netns")" 2>/dev/null || true
        rm -f "$state/netns"
    fi
}

case $action in
start) start "$@" ;;
stop) stop ;;
holder) holder ;;
server-start) server_start ;;
server-stop)
    # A clean stop of the whole server: its sessions end with it.
    signal_all TERM xrdp xrdp-sesman
    signal_all TERM xprop Xvnc xrdp-chansrv
    ;;
server-kill) signal_all KILL xrdp ;;
backend-kill) signal_all KILL Xvnc ;;
blackhole-on)
    in_ns nft -f - <<NFT
table inet hxi32 {
  chain input { type filter hook input priority 0; tcp dport $PORT drop; tcp sport $PORT drop; }
}
NFT
    ;;
blackhole-off) in_ns nft delete table inet hxi32 2>/dev/null || true ;;
new-cert) make_cert ;;
*)
    echo "xrdp-server: unknown command $action" >&2
    exit 2
    ;;
esac
