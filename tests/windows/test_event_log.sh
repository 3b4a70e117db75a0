#!/usr/bin/env bash
# The tests' own event log under Wine (wevtapi.dll over a SQLite file): halvex.com events reads a
# channel longer than one batch to its end, also when the log ends a result set with
# ERROR_INVALID_OPERATION (4317) and nothing returned, and when it refuses large batches with
# RPC_S_INVALID_BOUND (1734). The DLL keeps the API's documented contracts (event_log_check.cpp).
# It never ships: neither the installer's file list nor the zip holds it.
source "$(dirname "$0")/wine-prefix.sh"

package=$HALVEX_WINDOWS_BUILD/package
zip=$(ls "$package"/Halvex-*-windows.zip 2>/dev/null | head -n 1)
[[ -n $zip ]] || fail "no zip in $package"
listing=$(python3 -m zipfile -l "$zip")
grep -q 'Halvex/halvex.com' <<<"$listing" || fail "the zip listing does not read: $listing"
if grep -qi wevtapi <<<"$listing"; then
  fail "the zip holds wevtapi.dll"
fi
if grep -qi wevtapi "$package/install-files.nsh"; then
  fail "the installer installs wevtapi.dll"
fi

boot_prefix
source "$(dirname "$0")/event-log-prefix.sh"

# 150 records: every third of an id the client source does not read.
for i in $(seq 1 50); do
  "$HALVEX_EVENT_WRITER" "$events_db" 1029 1
  "$HALVEX_EVENT_WRITER" "$events_db" 1028 2
done

echo "== the API's contracts"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -o "$app/event_log_check.exe" \
  "$(dirname "$0")/event_log_check.cpp" -lwevtapi
"$wine" "$app/event_log_check.exe" | tr -d '\r' | tee "$work/check.out"
grep -qx "event log checks passed" "$work/check.out" || fail "the event log breaks its contracts"

# The record numbers that halvex.com events lists with the knobs given, one a line.
listed_records() {
  local code=0
  env "$@" "$wine" "$app/halvex.com" events --last 0 >"$work/events.out" 2>"$work/events.err" ||
    code=$?
  ((code == 0)) || fail "events ended with $code ($*): $(tr -d '\r' <"$work/events.err")"
  tr -d '\r' <"$work/events.out" | sed -n 's/.* rec=\([0-9]*\) .*/\1/p'
}

expected=$(seq 1 150 | awk '$1 % 3 != 1')
for knobs in "" "HALVEX_TEST_EVENT_LOG_END_INVALID_OPERATION=1" "HALVEX_TEST_EVENT_LOG_MAX_BATCH=10" \
  "HALVEX_TEST_EVENT_LOG_END_INVALID_OPERATION=1 HALVEX_TEST_EVENT_LOG_MAX_BATCH=1"; do
  echo "== halvex.com events ${knobs:-(no fault)}"
  # shellcheck disable=SC2086 # the knobs are words of their own
  got=$(listed_records $knobs) || { echo "$got"; exit 1; }
  [[ $got == "$expected" ]] || fail "events ($knobs) listed $(echo "$got" | wc -l) records: $(echo "$got" | tr '\n' ' ')"
done
echo "PASS"
