#!/usr/bin/env bash
# The window smoke test notices a launcher that disappears: the real launcher,
# ended from outside 10 s after its start (as a crash or a sanitizer's abort
# ends it), makes the smoke test fail within seconds of its end, naming it,
# instead of waiting out every later step.
#
# vanishing_window.sh SMOKE_SCRIPT ORVANE DEVSERVICE WEBSITE_URL OUT_DIR
# Exit 77 (skipped) where the smoke test itself skips.
set -uo pipefail
smoke=$1 orvane=$2 devservice=$3 website=$4 out=$5
[ -x "$orvane" ] || { echo "SKIP: the launcher window was not built"; exit 77; }
command -v timeout >/dev/null || { echo "SKIP: timeout is not installed"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The launcher as the smoke test starts it, killed 10 s later.
cat >"$tmp/orvane" <<STANDIN
#!/bin/sh
exec timeout -s KILL 10 "$orvane"
STANDIN
chmod +x "$tmp/orvane"

start=$(date +%s)
"$smoke" "$tmp/orvane" "$devservice" "$website" "$out" >"$tmp/smoke.log" 2>&1
code=$?
took=$(($(date +%s) - start))
cat "$tmp/smoke.log"
[ "$code" -eq 77 ] && exit 77
[ "$code" -ne 0 ] || { echo "FAIL: the smoke test passed without its launcher"; exit 1; }
grep -q "the launcher ended on its own" "$tmp/smoke.log" ||
  { echo "FAIL: the smoke test did not say that the launcher ended"; exit 1; }
# 10 s of launcher, then a few seconds to notice and clean up; its next
# steps alone would wait 30 s and more.
[ "$took" -le 20 ] || { echo "FAIL: the smoke test took ${took} s to notice"; exit 1; }
echo "PASS: failed after ${took} s"
