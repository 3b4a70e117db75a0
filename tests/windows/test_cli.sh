#!/usr/bin/env bash
# halvex.com (the command line for Windows) under Wine against the Linux server simulator on
# loopback: the environment check, the certificate fetched over TLS (Schannel) and pinned in the
# registry, and a monitoring run saved to config.json and ended with Ctrl+C.
source "$(dirname "$0")/wine-prefix.sh"

boot_prefix
start_server_sim
cli=$windows_bin/halvex.com

echo "== halvex.com check"
"$wine" "$cli" check --host 127.0.0.1 --port "$sim_port" >"$work/check.out" 2>&1 ||
  fail "check ended with $?: $(cat "$work/check.out")"
cat "$work/check.out"
grep -qF "resolved 127.0.0.1     : ['127.0.0.1']" "$work/check.out" || fail "check: resolution line"
grep -qF "TCP $sim_port reachable     : True" "$work/check.out" || fail "check: probe line"

echo "== halvex.com cert --trust"
expected=$("$HALVEX_SERVER_SIM" --print-cert-sha256 | tr -d ':' | tr 'A-F' 'a-f')
"$wine" "$cli" cert --host 127.0.0.1 --port "$sim_port" --trust >"$work/cert.out" 2>&1 ||
  fail "cert ended with $?: $(cat "$work/cert.out")"
cat "$work/cert.out"
shown=$(sed -n 's/^sha256      : //p' "$work/cert.out" | tr -d ':\r' | tr 'A-F' 'a-f')
[[ $shown == "$expected" ]] || fail "cert: sha256 '$shown', the simulator's is '$expected'"
grep -q '^subject     : .*halvex-sim-server' "$work/cert.out" || fail "cert: subject"
grep -q '^trust       : TRUSTED' "$work/cert.out" || fail "cert: not pinned"
key="HKCU\\Software\\Microsoft\\Terminal Server Client\\Servers\\127.0.0.1:$sim_port"
"$wine" reg query "$key" /v CertHash >"$work/reg.out" 2>&1 || fail "no CertHash under $key"

echo "== halvex.com monitor --save, then Ctrl+C"
config=$(local_app_data)/Halvex/config.json
"$wine" "$cli" monitor --host 127.0.0.1 --port "$sim_port" --save >"$work/monitor.out" 2>&1 &
monitor_pid=$!
wait_for 60 grep -q '^replayed ' "$work/monitor.out" || fail "monitor: $(cat "$work/monitor.out")"
kill -INT "$monitor_pid" # Wine turns it into the console's Ctrl+C
code=0
wait "$monitor_pid" || code=$?
cat "$work/monitor.out"
((code == 0)) || fail "monitor ended with $code after Ctrl+C"
head -n 1 "$work/monitor.out" | grep -q '^config saved to .*config.json' || fail "monitor: first line"
tail -n 1 "$work/monitor.out" | grep -q '^stopped' || fail "monitor: last line"
grep -q '"host": "127.0.0.1"' "$config" || fail "config.json without the host: $(cat "$config")"
[[ -f $(dirname "$config")/history.db ]] || fail "no history.db beside config.json"
echo "PASS"
