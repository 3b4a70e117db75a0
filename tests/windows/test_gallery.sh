#!/usr/bin/env bash
# The gallery built for Windows draws every page under Wine with the Windows platform plugin
# and DirectWrite, the stand-in icon font registered beside it: the pictures in
# test-shots/windows-gallery are for a person to look at (Vietnamese letters whole, icons drawn).
source "$(dirname "$0")/wine-prefix.sh"

boot_prefix
out=$HALVEX_SHOTS/windows-gallery
rm -rf "$out"
mkdir -p "$out"
# -platform wins over the offscreen platform that the gallery asks for on Linux.
# Wine's drive Z: is the host's root.
# A gallery that drew everything but does not end fails here, not at CTest's time limit.
code=0
timeout 300 "$wine" "$windows_bin/halvex-gallery.exe" -platform windows "Z:${out//\//\\}" \
  >"$work/gallery.out" 2>&1 || code=$?
grep -v '^GnuTLS error' "$work/gallery.out" || true # Wine's TLS backend talks on stderr
((code == 0)) || fail "the gallery ended with $code"
written=$(sed -n 's/^\([0-9]*\) pictures in .*/\1/p' "$work/gallery.out")
(($(ls "$out" | wc -l) == ${written:-0})) || fail "the gallery wrote ${written:-no} pictures, $out holds others"
for page in dashboard_setup dashboard_connected connections_setup history_activity_log \
  settings_page settings_window main_window_wide; do
  ls "$out" | grep -q "^$page" || fail "no picture of $page in $out"
done
echo "PASS"
