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
"$wine" "$windows_bin/halvex-gallery.exe" -platform windows "Z:${out//\//\\}" \
  >"$work/gallery.out" 2>&1 || fail "gallery: $(cat "$work/gallery.out")"
cat "$work/gallery.out"
for page in dashboard_setup history_settings; do
  ls "$out" | grep -q "^$page" || fail "no picture of $page in $out"
done
echo "PASS"
