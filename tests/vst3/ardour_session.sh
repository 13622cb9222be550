#!/usr/bin/env bash
# Our bundle inside a real Ardour session (headless ardour7-lua, dummy engine):
# scanned, instantiated on a track, parameter changes delivered by Ardour's
# process thread, state saved into the session and restored when it loads; and
# a session saved bypassed, by the plug-in's Bypass, Ardour's own bypass or
# both, reloads bypassed however Ardour sends its values again.
set -uo pipefail
bundle=$(cd "${1:?usage: ardour_session.sh BUNDLE.vst3 IMPULSE_TOOL}" && pwd)
positions=${2:?usage: ardour_session.sh BUNDLE.vst3 IMPULSE_TOOL}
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

# Saved bypassed, reloaded: on loading a session Ardour 7.3 sets our state, then
# sends every parameter's value it holds in the first block, Host Bypass last.
# The dummy engine's impulses are recorded on a track through our plug-in and
# on one without; with an applied analysis (processing on, unity gains, patched
# into the state) the processed impulses differ from the recorded ones, the
# bypassed ones are the same samples on the same frames.
rm -rf "$work/session"
run_lua record_impulses.lua "$work/record.log" creates-session || exit 1
session_file="$work/session/session.ardour"
chunk=$(sed -n 's:.*<chunk>\(.*\)</chunk>.*:\1:p' "$session_file" | head -1)
patched=$(printf '%s' "$chunk" | base64 -d | sed 's/"custom_state":[0-9],"is_processing":false/"custom_state":5,"is_processing":true /g' | base64 -w0)
[ "$patched" != "$chunk" ] || { echo "FAILED: our state not found in the session"; exit 1; }
sed -i "s:<chunk>$chunk</chunk>:<chunk>$patched</chunk>:" "$session_file"

# bounce_and_check EXPECTED WHAT: reloads and bounces the session (moving the
# switches as TQ_SWITCHES says first) and checks the processed track's impulses
# against the recorded ones: "bypassed" (the same) or "processed" (not).
bounce_and_check() {
  local expected=$1 what=$2 files="$work/session/interchange/session/audiofiles"
  rm -f "$files"/bounce*
  run_lua bounce_tracks.lua "$work/bounce.log" || exit 1
  "$positions" --values "$files/bounceRef.wav" >"$work/ref.txt" && "$positions" --values "$files/bounceProc%L.wav" >"$work/proc.txt" ||
    { echo "FAILED: bounced files unreadable ($what)"; exit 1; }
  [ "$(wc -l <"$work/ref.txt")" -ge 10 ] || { echo "FAILED: fewer than ten impulses recorded ($what)"; exit 1; }
  local got=processed
  cmp -s "$work/ref.txt" "$work/proc.txt" && got=bypassed
  if [ "$got" != "$expected" ]; then
    paste "$work/ref.txt" "$work/proc.txt" | head -5
    echo "FAILED: $got, expected $expected ($what)"; exit 1
  fi
  echo "$got ($what): impulse 1 recorded $(head -1 "$work/ref.txt"), bounced $(head -1 "$work/proc.txt")"
}

# Two switches, one truth: moved in Ardour one after the other, in either
# order, the output is bypassed while either is on.
switched_as() {
  local moves=$1 expected=$2
  TQ_SWITCHES=$moves bounce_and_check "$expected" "moved $moves"
}
switched_as "plugin=1 host=1 plugin=0" bypassed
switched_as "host=1 plugin=1 host=0" bypassed
switched_as "plugin=1 host=1 plugin=0 host=0" processed

# bounced_as PLUGIN HOST EXPECTED: saves the session with the switches set in
# Ardour, then reloads and bounces it.
bounced_as() {
  local plugin=$1 host=$2 expected=$3
  local what="saved with Bypass $plugin, Ardour's bypass $host"
  TQ_BYPASS_PLUGIN=$([ "$plugin" = on ] && echo 1 || echo 0) TQ_BYPASS_HOST=$([ "$host" = on ] && echo 1 || echo 0) \
    run_lua set_bypass.lua "$work/set.log" || exit 1
  grep -q "^saved 0" "$work/set.log" || { cat "$work/set.log"; echo "FAILED: session not saved ($what)"; exit 1; }
  bounce_and_check "$expected" "$what"
  grep -q "^loaded: Bypass $([ "$plugin" = on ] && echo 1 || echo 0), Ardour's bypass $host$" "$work/bounce.log" ||
    { cat "$work/bounce.log"; echo "FAILED: Ardour did not restore the switches ($what)"; exit 1; }
}
bounced_as off off processed
bounced_as on off bypassed
bounced_as off on bypassed
bounced_as on on bypassed
echo "OK"
