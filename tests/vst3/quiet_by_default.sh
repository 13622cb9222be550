#!/usr/bin/env bash
# A host run with default settings hears nothing from the plug-in on standard
# output; with TAVRINQUORVANE_LOG=1 the same run carries its log lines. Our
# VST3 host prints its own listing there, which must be all of it; the offline
# host prints its report there, with no log line among it.
# usage: quiet_by_default.sh TQ_VST3HOST BUNDLE TQ_OFFLINE
set -uo pipefail
host=$1
bundle=$2
offline=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/xdg"
failed=0
ours='^\[TavrinQuorvane\]|^\[Analysis\]|PID\] |JSREADY|OnWebContentLoaded|WebView is now ready|Sending params'

env -u TAVRINQUORVANE_LOG timeout 120 "$host" "$bundle" >"$work/quiet.out" 2>"$work/quiet.err" ||
  { cat "$work/quiet.err"; echo "FAILED: the quiet host run failed"; exit 1; }
TAVRINQUORVANE_LOG=1 timeout 120 "$host" "$bundle" >"$work/logged.out" 2>/dev/null ||
  { echo "FAILED: the logged host run failed"; exit 1; }
grep -Eq "$ours" "$work/logged.out" || { echo "FAILED: asked for, the log says nothing"; failed=1; }
if grep -E "$ours" "$work/quiet.out"; then
  echo "FAILED: log lines on standard output without being asked for"
  failed=1
fi
# Apart from the log, the two runs print the same listing.
grep -Ev "$ours" "$work/logged.out" >"$work/logged-listing.out"
cmp -s "$work/quiet.out" "$work/logged-listing.out" ||
  { diff "$work/quiet.out" "$work/logged-listing.out"; echo "FAILED: the quiet run printed more than the host's listing"; failed=1; }

# The offline host, without --verbose: its report and nothing of ours.
env -u TAVRINQUORVANE_LOG timeout 300 "$offline" --passes 1 \
  >"$work/offline.out" 2>"$work/offline.err"
if grep -E "$ours" "$work/offline.out" "$work/offline.err"; then
  echo "FAILED: the offline host passed log lines on without --verbose"
  failed=1
fi
[ "$failed" -eq 0 ] && echo "quiet by default"
exit "$failed"
