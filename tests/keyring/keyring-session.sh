#!/usr/bin/env bash
# Runs a test program on a private D-Bus session bus of its own, with a Secret Service on it
# (gnome-keyring, its login keyring opened with a test password) or with none at all. The bus
# starts nothing by itself: no service folders, so a missing service stays missing. Both end
# with the program.
#
#   keyring-session.sh with|without PROGRAM [ARGUMENT...]
#
# HOME is the test's scratch folder (run-in-scratch-home.sh); the keyring's files live there.
set -euo pipefail

mode=${1:?with or without}
shift

if [[ ${HALVEX_KEYRING_INNER:-} != 1 ]]; then
    needed=(dbus-run-session dbus-send)
    [[ $mode == with ]] && needed+=(gnome-keyring-daemon)
    for program in "${needed[@]}"; do
        if ! command -v "$program" >/dev/null; then
            echo "keyring-session: $program is missing (scripts/install-deps installs it)" >&2
            exit 1
        fi
    done
    config=$HOME/bus.conf
    cat >"$config" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    export HALVEX_KEYRING_INNER=1
    exec dbus-run-session --config-file="$config" -- bash "$0" "$mode" "$@"
fi

# On the private bus. The keyring and its sockets stay inside the scratch folder.
export XDG_DATA_HOME=$HOME/data XDG_RUNTIME_DIR=$HOME/run XDG_CONFIG_HOME=$HOME/config
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

daemon=
stop_daemon() {
    if [[ -n $daemon ]]; then
        kill -TERM "$daemon" 2>/dev/null || true
        wait "$daemon" 2>/dev/null || true
    fi
}
trap stop_daemon EXIT

service_on_bus() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q 'boolean true'
}

if [[ $mode == with ]]; then
    # The test password comes on standard input, never on a command line.
    gnome-keyring-daemon --foreground --unlock --components=secrets \
        <<<"halvex-test-keyring" >"$HOME/keyring.log" 2>&1 &
    daemon=$!
    for _ in $(seq 200); do
        service_on_bus && break
        kill -0 "$daemon" 2>/dev/null || break
        sleep 0.05
    done
    if ! service_on_bus; then
        echo "keyring-session: the Secret Service did not come up:" >&2
        cat "$HOME/keyring.log" >&2
        exit 1
    fi
fi

# A full unwind on each allocation, so that the leak suppressions can name libsecret's frames
# (GLib is built without frame pointers).
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0

status=0
"$@" || status=$?
exit "$status"
