#!/usr/bin/env bash
# Ardour's VST3 scanner on our bundle. The scanner exits 0 even for bundles it
# cannot load, so a pass needs all three: exit 0, the "Found Plugin" line, and a
# cache entry naming our plug-in and vendor.
set -uo pipefail
bundle=${1:?usage: ardour_scan.sh BUNDLE.vst3}
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || { echo "FAILED: $scanner not installed"; exit 1; }
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
output=$(HOME="$cache" XDG_CONFIG_HOME="$cache/config" XDG_CACHE_HOME="$cache" LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 "$scanner" -f "$bundle" 2>&1)
status=$?
echo "$output"
[ "$status" -eq 0 ] || { echo "FAILED: scanner exit status $status"; exit 1; }
grep -q "Found Plugin: TavrinQuorvane" <<<"$output" || { echo "FAILED: no 'Found Plugin: TavrinQuorvane' line"; exit 1; }
files=("$cache"/ardour7/vst/*.v3i)
[ -f "${files[0]}" ] || { echo "FAILED: no .v3i cache file written"; exit 1; }
grep -h "<VST3Info" "${files[@]}" | grep 'name="TavrinQuorvane"' | grep -q 'vendor="Tavrin"' ||
  { echo "FAILED: no <VST3Info entry with our name and vendor"; cat "${files[@]}"; exit 1; }
grep -h "<VST3Info" "${files[@]}" | grep -q 'uid="F2AEE70D00DE4F4E517A7678734B7941"' ||
  { echo "FAILED: class ID in the cache is not ours"; exit 1; }
echo "OK"
