#!/usr/bin/env bash
# The installer under Wine: a silent per-user install into LOCALAPPDATA\Programs\Halvex with a
# Start-menu entry, the installed Halvex.exe starting, then a silent uninstall that removes every
# installed file, the entry and the auto-start value, and leaves the user's data folder.
source "$(dirname "$0")/wine-prefix.sh"

package=$HALVEX_WINDOWS_BUILD/package
setup=$(ls "$package"/Halvex-*-setup.exe)
boot_prefix
build_window_probe
local=$(local_app_data)
installed=$local/Programs/Halvex
shortcut=$(dirname "$local")/Roaming/Microsoft/Windows/Start\ Menu/Programs/Halvex.lnk
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

echo "== silent install"
"$wine" "$setup" /S || fail "the installer ended with $?"
"$wineserver" -w
(cd "$package/Halvex" && find . -type f | sort) >"$work/packaged.txt"
(cd "$installed" && find . -type f ! -name Uninstall.exe | sort) >"$work/installed.txt"
diff "$work/packaged.txt" "$work/installed.txt" || fail "the installed files differ from the package"
[[ -f $installed/Uninstall.exe ]] || fail "no uninstaller"
[[ -f $shortcut ]] || fail "no Start-menu entry at $shortcut"
echo "installed size: $(du -sh "$installed" | cut -f1)"
# The zip holds the same files under one folder Halvex.
zip=$(ls "$package"/Halvex-*-windows.zip)
unzip -Z1 "$zip" | grep -v '/$' | sed 's|^Halvex/|./|' | sort >"$work/zipped.txt"
diff "$work/packaged.txt" "$work/zipped.txt" || fail "the zip's files differ from the package"

echo "== the installed Halvex starts"
"$wine" "$installed/Halvex.exe" >"$work/halvex.out" 2>&1 &
halvex=$!
wait_for 120 halvex_window_shown || fail "no window titled Halvex: $(cat "$work/halvex.out")"
"$wine" "$work/window_probe.exe" end-session || fail "window_probe end-session"
wait_for 30 eval '! kill -0 "$halvex" 2>/dev/null' || fail "Halvex still runs after the session's end"
[[ -f $local/Halvex/history.db ]] || fail "no data folder"
# The auto-start value, as the settings page writes it.
"$wine" reg add "$run_key" /v Halvex /d "\"C:\\x\\Halvex.exe\" --minimized" /f >/dev/null 2>&1

echo "== silent uninstall"
"$wine" "$installed/Uninstall.exe" /S || fail "the uninstaller ended with $?"
"$wineserver" -w # the uninstaller finishes from a copy of itself
[[ ! -e $installed ]] || fail "left in $installed: $(cd "$installed" && find . | head)"
[[ ! -e $shortcut ]] || fail "the Start-menu entry is left"
if "$wine" reg query "$run_key" /v Halvex >/dev/null 2>&1; then
  fail "the auto-start value is left"
fi
[[ -f $local/Halvex/history.db ]] || fail "the user's data folder was removed"
echo "PASS"
