#!/usr/bin/env bash
# Halvex.exe under Wine on a fresh prefix: its window titled "Halvex" appears (the time from the
# start is printed), its history and log are made under LOCALAPPDATA, the quick set-up saves
# config.json, closing the window keeps it in the tray, a second start brings the window back
# and ends with 0, and the session's end and the tray's quit entry each end it with 0, leaving no
# process.
source "$(dirname "$0")/wine-prefix.sh"

boot_prefix
build_window_probe
start_server_sim
data=$(local_app_data)/Halvex

echo "== first start"
started=$(date +%s.%N)
"$wine" "$windows_bin/Halvex.exe" >"$work/first.out" 2>&1 &
first=$!
wait_for 120 halvex_window_shown || fail "no window titled Halvex after 120 s: $(cat "$work/first.out")"
echo "start-to-window: $(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
sleep 2 # the first paint
window=$(visible_halvex_window)
shoot "$window" windows-desktop-first-start

[[ -f $data/history.db ]] || fail "no history.db in $data"
[[ -f $data/logs/halvex.log ]] || fail "no logs/halvex.log in $data"
# Nothing was saved yet: the defaults are in force and no config.json is written.
[[ ! -e $data/config.json ]] || fail "config.json written without a save"

echo "== quick set-up"
# The set-up card's server field and its button, where the window of 1560x960 that
# show_initial makes on this display has them.
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p')
[[ $geometry == 1560x960 ]] || fail "the window is $geometry, the clicks below expect 1560x960"
xdotool mousemove --window "$window" 700 124 click 1
sleep 0.5
xdotool type --delay 30 "127.0.0.1:$sim_port"
xdotool mousemove --window "$window" 1413 124 click 1
wait_for 30 test -f "$data/config.json" || fail "the quick set-up saved no config.json"
grep -q '"host": "127.0.0.1"' "$data/config.json" || fail "config.json: $(cat "$data/config.json")"
grep -q "\"port\": $sim_port" "$data/config.json" || fail "config.json without the port"
wait_for 20 grep -q "engine started for 127.0.0.1:$sim_port" "$data/logs/halvex.log" ||
  fail "no engine started in the log: $(cat "$data/logs/halvex.log")"
sleep 1
shoot "$window" windows-desktop-set-up

echo "== the window closed: Halvex stays in the tray"
"$wine" "$work/window_probe.exe" close || fail "window_probe close"
wait_for 20 halvex_window_hidden || fail "the window is still shown after WM_CLOSE"
kill -0 "$first" 2>/dev/null || fail "Halvex ended on closing its window"

echo "== second start"
log_size=$(stat -c %s "$data/logs/halvex.log")
code=0
timeout 60 "$wine" "$windows_bin/Halvex.exe" >"$work/second.out" 2>&1 || code=$?
((code == 0)) || fail "the second start ended with $code: $(cat "$work/second.out")"
wait_for 20 halvex_window_shown || fail "the second start did not bring the window back"
kill -0 "$first" 2>/dev/null || fail "the first instance ended"
# The second instance does not set up logging, and under Wine the first one has no engine
# writing (no event log to replay): the log stays as it was.
(($(stat -c %s "$data/logs/halvex.log") == log_size)) || fail "the second start wrote to the log"

echo "== the session ends"
"$wine" "$work/window_probe.exe" end-session || fail "window_probe end-session"
code=0
wait_for 30 eval '! kill -0 "$first" 2>/dev/null' || fail "Halvex still runs 30 s after the session's end"
wait "$first" || code=$?
((code == 0)) || fail "Halvex ended with $code"
! wine_process_running Halvex.exe || fail "a Halvex.exe process is left"

echo "== quit from the tray"
"$wine" "$windows_bin/Halvex.exe" >"$work/third.out" 2>&1 &
third=$!
wait_for 120 halvex_window_shown || fail "no window at the third start: $(cat "$work/third.out")"
window=$(visible_halvex_window)
# The tray menu opens on a right click and is one more window titled Halvex. Up picks its last
# entry, "Thoát Halvex".
tray_menu() { xdotool search --onlyvisible --name '^Halvex$' 2>/dev/null | grep -vx "$window" | head -n 1; }
tray_menu_shown() { [[ -n $(tray_menu) ]]; }
wait_for 20 tray_icon_docked || fail "no tray icon docked in the tray host"
# A click that lands before the icon is wired to its menu is lost: click again until one opens.
opened=false
for _ in 1 2 3 4 5; do
  xdotool mousemove --window "$(tray_icon)" 8 8 click 3
  if wait_for 4 tray_menu_shown; then
    opened=true
    break
  fi
done
$opened || fail "no tray menu after five right clicks on the icon"
menu=$(tray_menu)
shoot "$menu" windows-desktop-tray-menu
xdotool windowfocus --sync "$menu" key Up Return
code=0
wait_for 30 eval '! kill -0 "$third" 2>/dev/null' || fail "Halvex still runs 30 s after Thoát Halvex"
wait "$third" || code=$?
((code == 0)) || fail "Halvex ended with $code after Thoát Halvex"
! wine_process_running Halvex.exe || fail "a Halvex.exe process is left after Thoát Halvex"
echo "PASS"
