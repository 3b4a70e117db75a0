# Sourced after wine-prefix.sh and event-log-prefix.sh by the Windows recovery tests: the Windows
# client simulator as the system's mstsc.exe (where the launcher starts it, C:\windows\system32),
# a configuration and history of the test's own, the history read back with sqlite3, and the
# clients of this prefix found and ended from outside.
sys32=$WINEPREFIX/drive_c/windows/system32
cp "$app/mstsc.exe" "$app"/lib*.dll "$sys32/"
data=$(local_app_data)/Halvex
export HALVEX_SIM_RECONNECT_INTERVAL_S=0.5 HALVEX_SIM_CONNECT_TIMEOUT_S=2 HALVEX_SIM_POLL_S=0.05

# Writes config.json for the simulator's server with the scenario tests' short timings and the
# settings given (JSON members), on a fresh data folder; the host is $config_host when set.
write_config() {
  rm -rf "$data"
  mkdir -p "$data"
  cat >"$data/config.json" <<JSON
{"profile": {"name": "Scenario", "host": "${config_host:-127.0.0.1}", "port": $sim_port},
"settings": {"tick_interval_s": 0.5, "health_check_interval_s": 1.0, "heartbeat_interval_s": 2.0,
"native_grace_s": 1.0, "native_idle_s": 3.0, "native_max_wait_s": 40.0, "verify_timeout_s": 20.0,
"network_probe_interval_s": 1.0, "retry_delays_s": [1.0, 2.0], "retry_max_delay_s": 5.0${1:+, $1}}}
JSON
}

# Starts a client of ADDRESS (host:port) as a user would; sets client_job.
start_client() {
  "$wine" 'C:\windows\system32\mstsc.exe' "/v:$1" >>"$work/clients.out" 2>&1 &
  client_job=$!
}

# Starts halvex.com monitor --live; its lines go to $work/monitor.out.
start_monitor() {
  : >"$work/monitor.out"
  "$wine" "$app/halvex.com" monitor --live >"$work/monitor.out" 2>&1 &
  monitor_job=$!
}

monitor_says() {
  tr -d '\r' <"$work/monitor.out" | grep -qF -- "$1"
}

# Waits up to $1 seconds for the monitor to print the text $2.
wait_monitor() {
  wait_for "$1" monitor_says "$2" || fail "the monitor did not print '$2' in $1 s:
$(tr -d '\r' <"$work/monitor.out")"
}

# The number of times the monitor printed the text.
monitor_count() {
  tr -d '\r' <"$work/monitor.out" | grep -cF -- "$1" || true
}

# Ctrl+C to the monitor: it prints "stopped" and ends with 0.
stop_monitor() {
  kill -INT "$monitor_job"
  local code=0
  wait "$monitor_job" || code=$?
  ((code == 0)) || fail "the monitor ended with $code: $(tail -n 5 "$work/monitor.out")"
  [[ $(tr -d '\r' <"$work/monitor.out" | tail -n 1) == stopped ]] || fail "the monitor's last line is not 'stopped'"
}

# The Windows process id of the client whose session the monitor reported last.
confirmed_pid() {
  tr -d '\r' <"$work/monitor.out" | sed -n 's/.*HEALTH CONNECTED (CONFIRMED) - .*(mstsc PID \([0-9]*\)).*/\1/p' | tail -n 1
}

# The Linux processes of this prefix's clients whose command line holds the text $1 (every
# client without it).
clients() {
  local pid
  for pid in $(pgrep -x mstsc.exe || true); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" &&
      [[ $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) == *"${1:-}"* ]]; then
      echo "$pid"
    fi
  done
}

client_count() {
  clients "$@" | wc -l
}

history() {
  sqlite3 -separator ' ' "$data/history.db" "$1"
}

# Ends every Windows process of the prefix, so that the next scenario starts from nothing.
end_wine_processes() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w 2>/dev/null || true
}

# Seconds since the Unix epoch with a fraction.
now() {
  echo "$EPOCHREALTIME"
}

elapsed() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'
}
