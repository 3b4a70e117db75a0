#!/usr/bin/env bash
# Halvex.exe under Wine at 150 % (LogPixels 144): it starts and ends as at 100 %, and leaves a
# picture in test-shots for a person to look at (Vietnamese letters whole, icons sharp, nothing
# overlapping).
source "$(dirname "$0")/wine-prefix.sh"

boot_prefix
build_window_probe
# Newer Wine reads the desktop's value, older the font key's.
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
"$wine" reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
  /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
"$wineserver" -w

"$wine" "$windows_bin/Halvex.exe" >"$work/halvex.out" 2>&1 &
halvex=$!
wait_for 120 halvex_window_shown || fail "no window titled Halvex: $(cat "$work/halvex.out")"
window=$(visible_halvex_window)
# Let the first layout settle before the picture.
sleep 2
shoot "$window" windows-desktop-150
"$wine" "$work/window_probe.exe" end-session || fail "window_probe end-session"
wait_for 30 eval '! kill -0 "$halvex" 2>/dev/null' || fail "Halvex still runs after the session's end"
echo "PASS"
