#!/usr/bin/env bash
# Our bundle inside a real Ardour session (headless ardour7-lua, dummy engine):
# scanned, instantiated on a track, parameter changes delivered by Ardour's
# process thread, state saved into the session and restored when it loads.
set -uo pipefail
bundle=$(cd "${1:?usage: ardour_session.sh BUNDLE.vst3}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for tool in /usr/lib/ardour7/ardour-vst3-scanner /usr/bin/ardour7-lua; do
  [ -x "$tool" ] || { echo "FAILED: $tool not installed"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/cache" "$work/config"
# A private world: Ardour reads its plug-in path from VST3_PATH on first start.
# It trusts its cache only when the .so is older than the cache file (whole
# seconds), so the copy we scan is dated a minute back: a bundle linked in the
# same second as the scan would otherwise be ignored.
mkdir -p "$work/vst3"
cp -r "$bundle" "$work/vst3/"
scanned="$work/vst3/$(basename "$bundle")"
touch -d "@$(($(date +%s) - 60))" "$scanned"/Contents/*/*.so
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" VST3_PATH="$work/vst3"

LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -f "$scanned" >"$work/scan.log" 2>&1
grep -q "Found Plugin: TavrinQuorvane" "$work/scan.log" || { cat "$work/scan.log"; echo "FAILED: scan"; exit 1; }

# ardour7-lua is known to crash now and then before it loads any plug-in; such
# a run says nothing about us and is repeated. A crash after our module loaded fails.
run_lua() {
  local script=$1 log=$2 attempt status
  for attempt in 1 2 3; do
    timeout 180 stdbuf -oL /usr/bin/ardour7-lua "$here/ardour/$script" "$work/session" session >"$log" 2>&1
    status=$?
    [ "$status" -eq 0 ] && return 0
    if grep -q "^\[TavrinQuorvane\]" "$log"; then
      cat "$log"; echo "FAILED: $script exited with status $status after loading the plug-in"; return 1
    fi
    echo "note: $script exited with status $status before loading any plug-in (attempt $attempt)"
    [ "$script" = save_session.lua ] && rm -rf "$work/session"
  done
  cat "$log"; echo "FAILED: $script did not complete"; return 1
}

run_lua save_session.lua "$work/save.log" || exit 1
cat "$work/save.log"
grep -q "^saved 0" "$work/save.log" || { echo "FAILED: session not saved"; exit 1; }
grep -q "OnParamChange kParamTargetLoudness: -20$" "$work/save.log" ||
  { echo "FAILED: the target change never reached the plug-in through process"; exit 1; }
grep -q 'type="vst3" unique-id="F2AEE70D00DE4F4E517A7678734B7941"' "$work/session/session.ardour" ||
  { echo "FAILED: our processor is not in the session file"; exit 1; }

# Ardour keeps our state stream in its own container ("VST3" header, our
# state at offset 48): the chunk must hold the trim we set.
chunk=$(sed -n 's:.*<chunk>\(.*\)</chunk>.*:\1:p' "$work/session/session.ardour" | head -1 | base64 -d 2>/dev/null | tr -d '\000')
case "$chunk" in
  VST3*'{"name":"Loudness Trim","value":3.0}'*) ;;
  *) echo "FAILED: the session's state chunk does not hold our state"; exit 1 ;;
esac

run_lua load_session.lua "$work/load.log" || exit 1
cat "$work/load.log"
grep -q "^param 0 = -20.0000$" "$work/load.log" || { echo "FAILED: target not restored"; exit 1; }
grep -q "^param 1 = 3.0000$" "$work/load.log" || { echo "FAILED: trim not restored"; exit 1; }
grep -q "^param 3 = 0.0000$" "$work/load.log" || { echo "FAILED: bypass not restored off"; exit 1; }
echo "OK"
