#!/usr/bin/env bash
# Ardour's delay compensation with our reported latency: the dummy engine's
# impulses recorded on a track through our plug-in and on one without, then
# bounced with processing, land on the same frames; with processing off (the
# state before an analysis is applied) and on (a restored, applied analysis).
set -uo pipefail
bundle=$(cd "${1:?usage: ardour_alignment.sh BUNDLE.vst3 IMPULSE_TOOL}" && pwd)
positions=${2:?usage: ardour_alignment.sh BUNDLE.vst3 IMPULSE_TOOL}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/ardour_common.sh"

check_aligned() {
  local what=$1 files="$work/session/interchange/session/audiofiles"
  "$positions" "$files/bounceRef.wav" >"$work/ref.txt" && "$positions" "$files/bounceProc%L.wav" >"$work/proc.txt" ||
    { echo "FAILED: bounced files unreadable ($what)"; exit 1; }
  [ "$(wc -l <"$work/ref.txt")" -ge 10 ] || { echo "FAILED: fewer than ten impulses recorded ($what)"; exit 1; }
  cmp -s "$work/ref.txt" "$work/proc.txt" ||
    { paste "$work/ref.txt" "$work/proc.txt" | head; echo "FAILED: the processed track is not aligned with the source ($what)"; exit 1; }
  echo "aligned ($what): $(wc -l <"$work/ref.txt") impulses on the same frames, the first at $(head -1 "$work/ref.txt")"
}

run_lua record_impulses.lua "$work/record.log" creates-session || exit 1
grep -q "^latency 480$" "$work/record.log" || { cat "$work/record.log"; echo "FAILED: Ardour does not see our 480-frame latency"; exit 1; }
run_lua bounce_tracks.lua "$work/bounce1.log" || exit 1
check_aligned "passing through"

# The same session with an applied analysis restored (processing on, unity
# gains): the state text is patched in place, its length unchanged.
rm -f "$work/session/interchange/session/audiofiles"/bounce*
session_file="$work/session/session.ardour"
chunk=$(sed -n 's:.*<chunk>\(.*\)</chunk>.*:\1:p' "$session_file" | head -1)
patched=$(printf '%s' "$chunk" | base64 -d | sed 's/"custom_state":[0-9],"is_processing":false/"custom_state":5,"is_processing":true /g' | base64 -w0)
[ "$patched" != "$chunk" ] || { echo "FAILED: our state not found in the session"; exit 1; }
sed -i "s:<chunk>$chunk</chunk>:<chunk>$patched</chunk>:" "$session_file"
run_lua bounce_tracks.lua "$work/bounce2.log" || exit 1
check_aligned "processing"
echo "OK"
