# Sourced after wine-prefix.sh by the tests that need the client's event log: the Windows build's
# programs copied into a test folder of their own with the tests' wevtapi.dll beside them (Wine's
# own cannot be read), Wine told to load that one first, and the log file it reads.
# Sets app (the folder, a host path) and events_db (the log file, a host path).
test_bin=$HALVEX_WINDOWS_BUILD/test-bin
[[ -f $test_bin/wevtapi.dll ]] || fail "no $test_bin/wevtapi.dll in the Windows build"
app=$work/app
mkdir -p "$app"
cp -r "$windows_bin"/. "$app/"
cp "$test_bin/wevtapi.dll" "$app/"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES,wevtapi=n,b"
events_db=$work/events.db
# Wine's drive Z: is the host's root.
export HALVEX_TEST_EVENT_LOG="Z:${events_db//\//\\}"
