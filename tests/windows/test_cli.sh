#!/usr/bin/env bash
# halvex.com (the command line for Windows) under Wine against the Linux server simulator on
# loopback: the environment check, the certificate fetched over TLS (Schannel) and pinned in the
# registry, and monitor --save writing config.json and opening history.db. Wine has no Windows
# Event Log (its EvtQuery is a stub), so the check stops at the client log's line and monitor at
# the replay, each with exit code 1 and the error's text, as any failing platform call does.
source "$(dirname "$0")/wine-prefix.sh"

boot_prefix
start_server_sim
cli=$windows_bin/halvex.com
# Wine's text for ERROR_CALL_NOT_IMPLEMENTED, which a stub that fails silently is reported as.
no_event_log="Call not implemented."

echo "== halvex.com check"
code=0
"$wine" "$cli" check --host 127.0.0.1 --port "$sim_port" >"$work/check.out" 2>"$work/check.err" || code=$?
cat "$work/check.out" "$work/check.err"
grep -qxF "local network up      : True" "$work/check.out" || fail "check: network line"
grep -qF "resolved 127.0.0.1     : ['127.0.0.1']" "$work/check.out" || fail "check: resolution line"
grep -qF "TCP $sim_port reachable     : True" "$work/check.out" || fail "check: probe line"
grep -qxF "mstsc processes       : none" "$work/check.out" || fail "check: client line"
grep -qxF "mstsc with TCP to srv : set()" "$work/check.out" || fail "check: connection line"
((code == 1)) || fail "check ended with $code, 1 was expected without an event log"
grep -qxF "check failed while reading the RDP client event log: $no_event_log" <(tr -d '\r' <"$work/check.err") ||
  fail "check: not the event log's step and error"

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
# The client compares the certificate's SHA-1 thumbprint, so that is what is pinned.
thumbprint=$("$HALVEX_SERVER_SIM" --print-cert-sha1 | tr 'A-F' 'a-f')
[[ $thumbprint =~ ^[0-9a-f]{40}$ ]] || fail "the simulator printed no thumbprint: '$thumbprint'"
grep -qiE "REG_BINARY +$thumbprint"$'\r?$' "$work/reg.out" ||
  fail "CertHash is not the thumbprint $thumbprint: $(cat "$work/reg.out")"

echo "== halvex.com monitor --save"
config=$(local_app_data)/Halvex/config.json
code=0
"$wine" "$cli" monitor --host 127.0.0.1 --port "$sim_port" --save >"$work/monitor.out" \
  2>"$work/monitor.err" || code=$?
cat "$work/monitor.out" "$work/monitor.err"
head -n 1 "$work/monitor.out" | grep -q '^config saved to .*config.json' || fail "monitor: first line"
grep -qF "Halvex ${HALVEX_VERSION:?} - monitoring 127.0.0.1:$sim_port - DRY-RUN (no mstsc actions)" \
  "$work/monitor.out" || fail "monitor: banner"
((code == 1)) || fail "monitor ended with $code, 1 was expected without an event log"
grep -qxF "$no_event_log" <(tr -d '\r' <"$work/monitor.err") || fail "monitor: not the event log's error"
grep -q '"host": "127.0.0.1"' "$config" || fail "config.json without the host: $(cat "$config")"
grep -q "\"port\": $sim_port" "$config" || fail "config.json without the port"
[[ -f $(dirname "$config")/history.db ]] || fail "no history.db beside config.json"
echo "PASS"
