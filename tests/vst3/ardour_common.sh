# Sourced by the Ardour tests: a private world for Ardour with our bundle
# scanned, and run_lua to run one of tests/vst3/ardour/*.lua on $work/session.
# Needs $bundle (the bundle's absolute path) and $here (this folder).
for tool in /usr/lib/ardour7/ardour-vst3-scanner /usr/bin/ardour7-lua; do
  [ -x "$tool" ] || { echo "FAILED: $tool not installed"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/cache" "$work/config"
# Ardour reads its plug-in path from VST3_PATH on first start. It trusts its
# cache only when the .so is older than the cache file (whole seconds), so the
# copy we scan is dated a minute back: a bundle linked in the same second as
# the scan would otherwise be ignored.
mkdir -p "$work/vst3"
cp -r "$bundle" "$work/vst3/"
scanned="$work/vst3/$(basename "$bundle")"
touch -d "@$(($(date +%s) - 60))" "$scanned"/Contents/*/*.so
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" VST3_PATH="$work/vst3"
# The plug-in's log lines tell these tests what happened inside; it is quiet unless asked.
export TAVRINQUORVANE_LOG=1

LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -f "$scanned" >"$work/scan.log" 2>&1
grep -q "Found Plugin: TavrinQuorvane" "$work/scan.log" || { cat "$work/scan.log"; echo "FAILED: scan"; exit 1; }

# ardour7-lua is known to crash now and then before it loads any plug-in; such
# a run says nothing about us and is repeated (a script that creates the
# session starts again without it). A crash after our module loaded fails.
# run_lua SCRIPT LOG [creates-session]
run_lua() {
  local script=$1 log=$2 creates=${3:-} attempt status
  for attempt in 1 2 3; do
    timeout 180 stdbuf -oL /usr/bin/ardour7-lua "$here/ardour/$script" "$work/session" session >"$log" 2>&1
    status=$?
    [ "$status" -eq 0 ] && return 0
    if grep -q "^\[TavrinQuorvane\]" "$log"; then
      cat "$log"; echo "FAILED: $script exited with status $status after loading the plug-in"; return 1
    fi
    echo "note: $script exited with status $status before loading any plug-in (attempt $attempt)"
    [ -n "$creates" ] && rm -rf "$work/session"
  done
  cat "$log"; echo "FAILED: $script did not complete"; return 1
}
