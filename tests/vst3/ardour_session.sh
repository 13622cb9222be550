#!/usr/bin/env bash
# Our bundle inside a real Ardour session (headless ardour7-lua, dummy engine):
# scanned, instantiated on a track, parameter changes delivered by Ardour's
# process thread, state saved into the session and restored when it loads.
set -uo pipefail
bundle=$(cd "${1:?usage: ardour_session.sh BUNDLE.vst3}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/ardour_common.sh"

run_lua save_session.lua "$work/save.log" creates-session || exit 1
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
