#!/usr/bin/env bash
# bench/editor_budget.sh [BUILD_DIR]: the editor's budgets on Linux, measured in
# the plain X11 test host on a private Xvfb server:
#  - how long attached() takes, and when the page's pixels are in the parent
#    window (ten open/close cycles);
#  - memory of one open editor: the PSS of the helper and WebKit's processes;
#  - CPU of those processes, idle and with the meters moving at the idle rate
#    (audio played in real time through the plug-in), in % of one core; and
#    with the host's window hidden, as hosts keep a closed editor.
# Not a test: the figures depend on the machine. Software rendering, no GPU.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
exec tests/platform/linux/with_xvfb.sh bash -s "$build" <<'INNER'
set -euo pipefail
build=$1
tool=$build/tools/editorhost/tq_editorhost
bundle=$build/TavrinQuorvane.vst3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "== ten open/close cycles"
"$tool" "$bundle" --cycles 10 | grep '^cycle' | tee "$out/cycles"
median() { sort -n | awk '{ v[NR] = $1 } END { printf "median %s, max %s", v[int((NR + 1) / 2)], v[NR] }'; }
echo "attached(): $(awk '/attached/ { print $4 }' "$out/cycles" | median) ms;" \
  "page painted: $(awk '/attached/ { print $8 }' "$out/cycles" | median) ms after attached()"

descendants() {
  local pid=$1 child
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

ticks() { # utime + stime of the given processes, in clock ticks
  local total=0 pid
  for pid in "$@"; do
    [ -r /proc/"$pid"/stat ] || continue
    set -- $(sed 's/.*) //' /proc/"$pid"/stat)
    total=$((total + ${12} + ${13}))
  done
  echo "$total"
}

measure() { # label, seconds to wait after the page is up, extra tool arguments
  local label=$1 settle=$2; shift 2
  "$tool" "$bundle" --seconds 40 "$@" >"$out/run" 2>&1 &
  local host=$!
  # The page is up once the tool says so.
  for _ in $(seq 600); do grep -q 'page painted' "$out/run" && break; sleep 0.1; done
  sleep "$settle" # the page's load settled, or the recording over
  local pids
  pids=$(descendants "$host")
  local pss=0 pid
  for pid in $pids; do
    pss=$((pss + $(awk '/^Pss:/ { print $2 }' /proc/"$pid"/smaps_rollup 2>/dev/null || echo 0)))
  done
  local hz t0 t1 start end
  hz=$(getconf CLK_TCK)
  t0=$(ticks $pids); start=$(date +%s.%N)
  sleep 10
  t1=$(ticks $pids); end=$(date +%s.%N)
  echo "$label: PSS of helper and WebKit processes $((pss / 1024)) MB;" \
    "their CPU $(awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", 100 * d / hz / (e - s) }') % of a core"
  kill "$host"; wait "$host" 2>/dev/null || true
}

echo "== one open editor"
measure "idle (no audio)" 3
# Audio from the start: the first ten seconds are recorded, and the page shows the
# recording's progress beside the meters; after it only the meters move.
measure "recording, meters moving (audio in real time)" 3 --play 1
measure "meters moving after the recording" 14 --play 1
measure "meters moving, window hidden by the host" 3 --play 1 --hide 1
INNER
