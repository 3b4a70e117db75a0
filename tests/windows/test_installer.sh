#!/usr/bin/env bash
# The installer under Wine, as a user installing, upgrading and uninstalling would meet it:
# - a silent per-user install into LOCALAPPDATA\Programs\Halvex with a Start-menu entry and an
#   uninstall entry that carries its size; the installed Halvex.exe starts;
# - a silent upgrade while Halvex and a console monitor run: both are asked to quit (the monitor
#   is ended when Ctrl+C does not reach it), the new
#   files replace the old, what the new version no longer ships is removed, Halvex starts again;
#   both programs and the uninstall entry name this build's version;
# - a Halvex that does not quit is ended after its time, and the upgrade goes on;
# - a Halvex that cannot be ended (one run as administrator): the upgrade gives up with a
#   non-zero exit and replaces nothing; interactively it says what to close (a picture in
#   test-shots);
# (the upgrade from an earlier release is test_installer_upgrade.sh)
# - the helper writes nothing to a pipe of the desktop's name that another program serves;
# - a silent uninstall that cannot remove a file in use exits non-zero and keeps its entry;
# - a silent uninstall that removes every installed file, the entry and the auto-start value,
#   and leaves the user's data folder;
# - an upgrade lands in the folder of the earlier install;
# - nothing is left in the temporary folder.
source "$(dirname "$0")/wine-prefix.sh"

boot_prefix
source "$(dirname "$0")/installer-prefix.sh"
build_window_probe
for tool in file_holder pipe_impostor; do
  x86_64-w64-mingw32-g++-posix -O1 -static -municode -o "$work/$tool.exe" \
    "$(dirname "$0")/$tool.cpp"
done
temp_contents >"$work/temp-before.txt"

echo "== silent install"
"$wine" "$setup" /S || fail "the installer ended with $?"
"$wineserver" -w
check_installed_as_packaged "$installed"
[[ -f $installed/Uninstall.exe ]] || fail "no uninstaller"
[[ -f $shortcut ]] || fail "no Start-menu entry at $shortcut"
size_kb=$(($(registry_value EstimatedSize)))
package_kb=$(du -sk "$package/Halvex" | cut -f1)
((size_kb >= package_kb && size_kb < package_kb + 1024)) ||
  fail "EstimatedSize is $size_kb KiB for $package_kb KiB of files"
echo "installed size: $(du -sh "$installed" | cut -f1), EstimatedSize $size_kb KiB"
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
# The version, from its one place, everywhere a user or Windows reads it.
version=${HALVEX_VERSION:?}
[[ $(basename "$setup") == "Halvex-$version-setup.exe" ]] || fail "the installer is $setup"
[[ $(registry_value DisplayVersion) == "$version" ]] ||
  fail "the uninstall entry's version is '$(registry_value DisplayVersion)'"
for program in Halvex.exe halvex.com; do
  shown=$("$wine" "$installed/$program" --version 2>/dev/null | tr -d '\r')
  [[ $shown == "$version" ]] || fail "$program --version says '$shown'"
done

echo "== silent upgrade while Halvex and a monitor run"
"$wine" "$installed/Halvex.exe" >"$work/halvex.out" 2>&1 &
halvex=$!
wait_for 120 halvex_window_shown || fail "no window titled Halvex: $(cat "$work/halvex.out")"
# Wine has no event log, so the real monitor ends at once; a console program named halvex.com
# stands for it. Started here without a terminal it has no console under Wine, so no Ctrl+C can
# reach it and the helper ends it (test_installer_upgrade.sh runs a real monitor).
mkdir -p "$work/console"
cp "$work/file_holder.exe" "$work/console/halvex.com"
"$wine" "$work/console/halvex.com" "$(windows_path "$work/console/halvex.com")" \
  "$(windows_path "$work/monitor.ready")" &
monitor=$!
wait_for 60 test -f "$work/monitor.ready" || fail "the stand-in for a monitor did not start"
# What an earlier version installed and this one no longer ships.
printf 'old\r\n' >"$installed/Qt6Old.dll"
mkdir -p "$installed/oldplugins"
printf 'old\r\n' >"$installed/oldplugins/qold.dll"
printf 'Qt6Old.dll\r\noldplugins\\qold.dll\r\noldplugins\\\r\n' >>"$installed/Halvex.files"
# A list that names files outside the folder removes none of them.
printf 'mine\r\n' >"$local/Programs/outside.txt"
printf '..\\outside.txt\r\nC:\\outside.txt\r\n\\outside.txt\r\n' >>"$installed/Halvex.files"
printf 'mine\r\n' >"$WINEPREFIX/drive_c/outside.txt"
started=$SECONDS
"$wine" "$setup" /S || fail "the upgrade ended with $? while Halvex ran"
echo "the upgrade took $((SECONDS - started)) s"
wait_for 30 eval '! kill -0 "$halvex" 2>/dev/null' || fail "the old Halvex still runs"
wait_for 30 eval '! kill -0 "$monitor" 2>/dev/null' || fail "the monitor still runs"
[[ ! -e $installed/Qt6Old.dll && ! -e $installed/oldplugins ]] ||
  fail "the earlier version's files are left: $(cd "$installed" && ls -d Qt6Old.dll oldplugins 2>/dev/null)"
check_installed_as_packaged "$installed"
[[ -f $local/Programs/outside.txt && -f $WINEPREFIX/drive_c/outside.txt ]] ||
  fail "the upgrade removed a file outside its folder"
# Started again, as the user had it; with no server set up it shows its window.
wait_for 120 halvex_window_shown || fail "Halvex was not started again after the upgrade"
"$wine" "$work/window_probe.exe" end-session || fail "window_probe end-session"
wait_for 30 windows_process_ended Halvex.exe || fail "the restarted Halvex still runs"

echo "== a Halvex that does not quit is ended"
mkdir -p "$work/stubborn"
cp "$work/file_holder.exe" "$work/stubborn/Halvex.exe"
"$wine" "$work/stubborn/Halvex.exe" "$(windows_path "$work/stubborn/Halvex.exe")" \
  "$(windows_path "$work/stuck.ready")" &
stuck=$!
wait_for 60 test -f "$work/stuck.ready" || fail "the stand-in for a stuck Halvex did not start"
"$wine" "$setup" /S || fail "the upgrade ended with $? beside a Halvex that does not quit"
wait_for 30 eval '! kill -0 "$stuck" 2>/dev/null' || fail "the stuck Halvex still runs"
wait "$stuck" 2>/dev/null || true
check_installed_as_packaged "$installed"
# The desktop it ended is started again.
wait_for 120 halvex_window_shown || fail "Halvex was not started in place of the stuck one"
"$wine" "$work/window_probe.exe" end-session || fail "window_probe end-session"
wait_for 30 windows_process_ended Halvex.exe || fail "the restarted Halvex still runs"

echo "== a Halvex that cannot be ended stops the upgrade"
"$wine" "$work/stubborn/Halvex.exe" "$(windows_path "$work/stubborn/Halvex.exe")" \
  "$(windows_path "$work/stubborn.ready")" guarded &
stubborn=$!
wait_for 60 test -f "$work/stubborn.ready" || fail "the stand-in for a guarded Halvex did not start"
printf 'marker\r\n' >"$installed/Qt6Old.dll"
printf 'Qt6Old.dll\r\n' >>"$installed/Halvex.files"
set +e
"$wine" "$setup" /S
code=$?
set -e
((code != 0)) || fail "the upgrade reported success while Halvex still ran"
[[ -f $installed/Qt6Old.dll ]] || fail "the upgrade removed files although it gave up"
# Interactively it says what to close: a picture of the message for a person to look at.
"$wine" "$setup" >/dev/null 2>&1 &
interactive=$!
wait_for 60 setup_windows 1 || fail "the installer shows no window"
xdotool key --window "$(setup_windows | head -n 1)" Return || true # the directory page's Install
wait_for 60 setup_windows 2 || fail "the installer did not say that Halvex still runs"
message=$(setup_windows | tail -n 1)
shoot "$message" windows-setup-halvex-running
# Cancel, then the aborted installer's Close: it ends as a user would end it, tidying up.
xdotool key --window "$message" Escape || true
wait_for 30 eval '! setup_windows 2' || fail "the message stayed after Cancel"
xdotool key --window "$(setup_windows | head -n 1)" Return || true
wait_for 30 eval '! kill -0 "$interactive" 2>/dev/null' || fail "the installer did not end after Cancel"
kill "$stubborn" 2>/dev/null || true
wait "$stubborn" 2>/dev/null || true
"$wineserver" -w
rm "$installed/Qt6Old.dll"
sed -i '/^Qt6Old.dll/d' "$installed/Halvex.files"

echo "== another program serving the desktop's pipe is sent nothing"
# A Halvex.exe with a version resource, as a release that takes "quit" has, while another
# program created the pipe of that name first.
printf '1 VERSIONINFO\nFILEVERSION 9,0,0,0\nBEGIN\nEND\n' >"$work/version.rc"
x86_64-w64-mingw32-windres "$work/version.rc" -O coff -o "$work/version.o"
mkdir -p "$work/versioned"
x86_64-w64-mingw32-g++-posix -O1 -static -municode -o "$work/versioned/Halvex.exe" \
  "$(dirname "$0")/file_holder.cpp" "$work/version.o"
"$wine" "$work/pipe_impostor.exe" "$(windows_path "$work/impostor.txt")" \
  "$(windows_path "$work/impostor.ready")" &
impostor=$!
wait_for 60 test -f "$work/impostor.ready" || fail "pipe_impostor did not start"
"$wine" "$work/versioned/Halvex.exe" "$(windows_path "$work/versioned/Halvex.exe")" \
  "$(windows_path "$work/versioned.ready")" &
versioned=$!
wait_for 60 test -f "$work/versioned.ready" || fail "the stand-in for a versioned Halvex did not start"
"$wine" "$setup" /S || fail "the upgrade ended with $? beside the pipe's impostor"
wait_for 30 eval '! kill -0 "$versioned" 2>/dev/null' || fail "the versioned stand-in still runs"
wait_for 30 test -s "$work/impostor.txt" || fail "the helper did not open the pipe"
echo "the pipe's impostor: $(cat "$work/impostor.txt")"
grep -qx 'bytes 0' <(tr -d '\r' <"$work/impostor.txt") ||
  fail "the helper wrote to a pipe another program serves"
wait "$impostor" 2>/dev/null || true
wait_for 120 halvex_window_shown || fail "Halvex was not started in place of the stand-in"
"$wine" "$work/window_probe.exe" end-session || fail "window_probe end-session"
wait_for 30 windows_process_ended Halvex.exe || fail "the restarted Halvex still runs"

echo "== a silent uninstall that cannot remove a file fails"
"$wine" "$work/file_holder.exe" "$(windows_path "$installed/Qt6Core.dll")" \
  "$(windows_path "$work/holder.ready")" &
holder=$!
wait_for 60 test -f "$work/holder.ready" || fail "file_holder did not start"
code=0
quiet_uninstall || code=$?
((code != 0)) || fail "the uninstaller reported success with Qt6Core.dll in use"
[[ -f $installed/Qt6Core.dll && -f $installed/Uninstall.exe ]] || fail "the uninstaller is gone"
[[ -n $(registry_value DisplayName) ]] || fail "the uninstall entry went although files are left"
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
"$wineserver" -w

# What the failed uninstall could remove is gone; installing again mends it.
"$wine" "$setup" /S || fail "the install over a half-removed one ended with $?"
"$wineserver" -w
check_installed_as_packaged "$installed"

echo "== silent uninstall while Halvex runs"
"$wine" "$installed/Halvex.exe" >"$work/halvex.out" 2>&1 &
halvex=$!
wait_for 120 halvex_window_shown || fail "no window titled Halvex: $(cat "$work/halvex.out")"
# The auto-start value, as the settings page writes it.
"$wine" reg add "$run_key" /v Halvex /d "\"C:\\x\\Halvex.exe\" --minimized" /f >/dev/null 2>&1
quiet_uninstall || fail "the uninstaller ended with $?"
wait_for 30 eval '! kill -0 "$halvex" 2>/dev/null' || fail "Halvex still runs after the uninstall"
"$wineserver" -w # the uninstaller is removed once it has ended
[[ ! -e $installed ]] || fail "left in $installed: $(cd "$installed" && find . | head)"
[[ ! -e $shortcut ]] || fail "the Start-menu entry is left"
if "$wine" reg query "$run_key" /v Halvex >/dev/null 2>&1; then
  fail "the auto-start value is left"
fi
[[ -z $(registry_value DisplayName) ]] || fail "the uninstall entry is left"
[[ -f $local/Halvex/history.db ]] || fail "the user's data folder was removed"

echo "== an upgrade lands in the earlier install's folder"
custom=$WINEPREFIX/drive_c/Apps/Halvex
"$wine" "$setup" /S '/D=C:\Apps\Halvex' || fail "the install into C:\\Apps\\Halvex ended with $?"
"$wineserver" -w
"$wine" "$setup" /S || fail "the upgrade ended with $?"
"$wineserver" -w
check_installed_as_packaged "$custom"
[[ ! -e $installed ]] || fail "the upgrade installed into the default folder as well"
# Started without the entry's _?=, the uninstaller runs from a copy in the temporary folder.
"$wine" "$custom/Uninstall.exe" /S || fail "the uninstaller ended with $?"
"$wineserver" -w
[[ ! -e $custom ]] || fail "left in $custom: $(cd "$custom" && find . | head)"

echo "== nothing left in the temporary folder"
temp_contents >"$work/temp-after.txt"
diff "$work/temp-before.txt" "$work/temp-after.txt" || fail "left in the temporary folder"
echo "PASS"
