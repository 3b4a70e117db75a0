#!/usr/bin/env bash
# Runs the desktop outage test of the FreeRDP family: a real xrdp server in a network namespace
# of its own (tests/freerdp/xrdp-server.sh), its test account given a password, and the test
# program inside that namespace on a private session bus with a Secret Service, on the
# fixture's X display. Everything it started is stopped when it ends.
#
#   freerdp-desktop-outage.sh PROGRAM
#
# Exits 77 (skipped) when not root or when a program it needs is not installed.
set -euo pipefail
SKIP=77
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: the xrdp server's namespaces need root"
    exit $SKIP
fi
for program in xrdp xrdp-sesman Xvnc Xvfb xfreerdp ip nsenter unshare openssl; do
    if ! command -v "$program" >/dev/null; then
        echo "SKIP: $program is not installed"
        exit $SKIP
    fi
done

server=$source_dir/tests/freerdp/xrdp-server.sh
state=$HOME/xrdp
netns=hxi32ui$$
trap 'bash "$server" stop "$state" >/dev/null 2>&1 || true' EXIT
bash "$server" start "$state" "$netns"

# The account logs on with a password, which only the keyring hands to FreeRDP. The namespace
# sees this very file through a bind mount: rewritten in place.
password="hx-i32ui Pw1!"
user=$(<"$state/user")
hash=$(openssl passwd -6 "$password")
awk -F: -v user="$user" -v hash="$hash" 'BEGIN { OFS = ":" } $1 == user { $2 = hash } { print }' \
    "$state/accounts/shadow" >"$state/shadow.new"
cat "$state/shadow.new" >"$state/accounts/shadow"
rm -f "$state/shadow.new"

export HALVEX_XRDP_SERVER=$server HALVEX_XRDP_STATE=$state HALVEX_XRDP_PASSWORD=$password
export HALVEX_TEST_DISPLAY_FILE=$state/display
status=0
ip netns exec "$netns" bash "$source_dir/tests/keyring/keyring-session.sh" with "$@" || status=$?
exit "$status"
