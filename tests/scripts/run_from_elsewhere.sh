#!/usr/bin/env bash
# scripts/run from a folder of the user's: the paths it is given, the input and
# -o's, are that folder's, as the user typed them. Runs the build given as it is.
set -euo pipefail
run=${1:?scripts/run}
export TQ_RUN_BUILT=${2:?build folder}
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/album"
cd "$work/album"

# The demo programme written under a relative name becomes the input.
"$run" --passes 1 -o song.wav >/dev/null
[ -s song.wav ] || fail "the demo was not written to $work/album/song.wav"

# The README's example: the output lands beside the input, named after it.
"$run" --passes 1 song.wav >/dev/null
[ -s song.tq.wav ] || fail "scripts/run song.wav wrote no song.tq.wav"

# From a sub-folder, with paths up and down, both spellings of the output option.
mkdir -p sub/out
cd sub
"$run" --passes 1 ../song.wav -o out/short.flac >/dev/null
[ -s out/short.flac ] || fail "-o out/short.flac was not written in $PWD"
"$run" --passes 1 --output=../long.aiff ../song.wav >/dev/null
[ -s ../long.aiff ] || fail "--output=../long.aiff was not written beside song.wav"

# The build folder given relative to the user's folder, as the files are.
relative_build=$(realpath --relative-to="$PWD" "$TQ_RUN_BUILT")
TQ_RUN_BUILT=$relative_build "$run" --passes 1 ../song.wav -o out/relative.wav >/dev/null
[ -s out/relative.wav ] || fail "TQ_RUN_BUILT=$relative_build from $PWD wrote no out/relative.wav"
rm out/relative.wav
# One that is not there (relative to the user's folder) is named as typed.
status=0
message=$(TQ_RUN_BUILT=build "$run" ../song.wav 2>&1 >/dev/null) || status=$?
[ "$status" -eq 1 ] || fail "TQ_RUN_BUILT=build from $PWD exited with $status"
[[ "$message" == "scripts/run: TQ_RUN_BUILT='build' holds no built tools/offline/tq_offline (looked in $PWD;"* ]] ||
  fail "unexpected message: $message"

# A missing input is named as the user gave it.
status=0
message=$("$run" nothing.wav 2>&1 >/dev/null) || status=$?
[ "$status" -ne 0 ] || fail "a missing input was accepted"
[ "$message" = "tq_offline: 'nothing.wav' does not exist" ] || fail "unexpected message: $message"

# Nothing was written anywhere else.
cd "$work"
found=$(find . -type f | sort | tr '\n' ' ')
[ "$found" = "./album/long.aiff ./album/song.tq.wav ./album/song.wav ./album/sub/out/short.flac " ] ||
  fail "files: $found"
echo "scripts/run takes the user's paths from the user's folder"
