#!/usr/bin/env bash
# The bundle as hosts and users get it: the editor helper beside the shared
# object; the shared object needing no toolkit library (a GTK 2 host loads it)
# and exporting only the three entry points.
set -euo pipefail
bundle=${1:?bundle}
dir="$bundle/Contents/x86_64-linux"
so="$dir/TavrinQuorvane.so"
helper="$dir/tavrinquorvane-editor"
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -f "$so" ] || fail "no $so"
[ -f "$helper" ] && [ -x "$helper" ] || fail "no executable helper at $helper"

needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED: $(echo $needed)"
if echo "$needed" | grep -Eiq 'gtk|gdk|webkit|javascriptcore|libX|xcb|glib|gobject|gio-|gmodule|soup|cairo|pango'; then
  fail "the shared object needs a toolkit library"
fi

exports=$(nm -D --defined-only "$so" | awk '$2 ~ /^[A-Za-z]$/ && $2 != "U" {print $3}' | sort | tr '\n' ' ')
echo "exports: $exports"
[ "$exports" = "GetPluginFactory ModuleEntry ModuleExit " ] || fail "exports other than the three entry points"

# The helper is the one that links the toolkit.
readelf -d "$helper" | grep -q 'libwebkit2gtk-4.1' || fail "the helper does not link WebKitGTK 4.1"
echo "bundle ok"
