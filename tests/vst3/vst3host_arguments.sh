#!/usr/bin/env bash
# The test host's command line: a value out of range or malformed gets one line
# on standard error and exit status 2, at once, before anything is loaded.
# usage: vst3host_arguments.sh TQ_VST3HOST BUNDLE
set -uo pipefail
host=$1
bundle=$2
failed=0
check() {
  local expected=$1
  shift
  local err status
  err=$(timeout 60 "$host" "$@" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -ne 2 ] || [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ] || [[ "$err" != "tq_vst3host: $expected"* ]]; then
    echo "FAILED: $* -> status $status, stderr: $err (expected: tq_vst3host: $expected)"
    failed=1
  fi
}
check "--block needs a whole number of frames from 1 to 65536" --block 1000000000 "$bundle"
check "--block needs a whole number of frames from 1 to 65536" --block 0 "$bundle"
check "--block needs a whole number of frames from 1 to 65536" --block 1.5 "$bundle"
check "--rate needs a whole number of Hz from 44100 to 192000" --rate 1e12 "$bundle"
check "--rate needs a whole number of Hz from 44100 to 192000" --rate 8000 "$bundle"
check "'fast' is not a number for --rate" --rate fast "$bundle"
check "'nan' is not a number for --seconds" --seconds nan "$bundle"
check "--seconds needs a duration above 0 and at most 600" --seconds 1e9 "$bundle"
check "--freq must lie below half the rate" --rate 44100 --freq 30000 "$bundle"
check "--block needs a value" "$bundle" --block
check "unknown option --loud" --loud "$bundle"
check "no bundle given" --64
check "one bundle at most" "$bundle" "$bundle"
[ "$failed" -eq 0 ] && echo "all argument checks passed"
exit "$failed"
