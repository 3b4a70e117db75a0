# Sourced by the installer tests after wine-prefix.sh and boot_prefix: this build's installer and
# package, where a per-user install lands in the prefix, and what the tests read there.
package=$HALVEX_WINDOWS_BUILD/package
setup=$(ls "$package"/Halvex-*-setup.exe)
local=$(local_app_data)
installed=$local/Programs/Halvex
shortcut=$(dirname "$local")/Roaming/Microsoft/Windows/Start\ Menu/Programs/Halvex.lnk
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Halvex'
users=$WINEPREFIX/drive_c/users

# A host path as Windows names it (Wine's drive Z: is the host's root).
windows_path() {
  echo "Z:${1//\//\\}"
}
# The temporary folders' contents, to compare before and after.
temp_contents() {
  find "$users" -ipath '*/temp/*' | sort
}
# A value of the uninstall entry, empty when there is none.
registry_value() {
  "$wine" reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
# Runs the entry's QuietUninstallString, as Windows or a script would; ends with its exit code.
quiet_uninstall() {
  local command program arguments
  command=$(registry_value QuietUninstallString)
  [[ $command =~ ^\"([^\"]+)\"\ (.*)$ ]] || fail "QuietUninstallString is '$command'"
  program=${BASH_REMATCH[1]}
  read -r -a arguments <<<"${BASH_REMATCH[2]}"
  "$wine" "$program" "${arguments[@]}"
}
# The installed files but the uninstaller and the installer's own list, as the package has them.
check_installed_as_packaged() {
  local folder=$1
  (cd "$package/Halvex" && find . -type f | sort) >"$work/packaged.txt"
  (cd "$folder" && find . -type f ! -name Uninstall.exe ! -name Halvex.files | sort) \
    >"$work/installed.txt"
  diff "$work/packaged.txt" "$work/installed.txt" || fail "the installed files differ from the package"
}
# The installer's visible windows, "Cài đặt Halvex" (its page, then its message above it), oldest
# first; with a count, whether there are at least that many.
setup_windows() {
  local ids
  ids=$(xdotool search --onlyvisible --name '. Halvex *$' 2>/dev/null | sort -n || true)
  if (($# == 0)); then
    echo "$ids"
  else
    (($(grep -c . <<<"$ids") >= $1))
  fi
}
windows_process_ended() {
  ! wine_process_running "$1"
}
