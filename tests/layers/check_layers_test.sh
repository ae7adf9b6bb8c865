#!/usr/bin/env bash
# scripts/check-layers: this tree passes it, and in a small tree each include
# of the table below passes or fails as the layers say; a failure names the
# file, the line and the header.
#
# check_layers_test.sh REPO_ROOT
set -uo pipefail

repo=$1
check=$repo/scripts/check-layers
failed=0
fail() { echo "FAIL: $*"; failed=1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# ---- the real tree ----
if ! out=$("$check" "$repo" 2>&1); then
  fail "the repository's own tree does not pass:"
  echo "$out"
fi

# ---- one include at a time in a small tree ----
# FILE | INCLUDED HEADER | pass or fail
cases=(
  "src/core/core.h|base/json.h|pass"                  # down
  "src/core/state.h|throttle/throttle.h|pass"
  "src/games/install.cpp|delta/sync.h|pass"           # the one same-layer pair the design wants
  "src/jobs/jobs.h|core/state.h|pass"                 # the core, from the layer above it
  "src/auth/session.h|core/core.h|pass"
  "src/library/store.cpp|library/slug.h|pass"         # own module
  "src/platform/linux/spawn.cpp|base/files.h|pass"    # a module's subfolder is the module
  "host/gtk/main.cpp|host_common/content.h|pass"
  "host/dev/main.cpp|app/bridge.h|pass"
  "host/dev/main.cpp|core/core.h|pass"
  "src/base/files.cpp|platform/paths.h|fail"          # up
  "src/base/json.h|core/core.h|fail"                  # the core sits above throttle
  "src/throttle/throttle.h|core/state.h|fail"
  "src/core/state.h|jobs/jobs.h|fail"                 # the core holds records, never a module's behaviour
  "src/core/core.h|app/setup.h|fail"
  "src/core/core.h|api/http.h|fail"                   # same layer, both ways
  "src/api/api.cpp|core/core.h|fail"
  "src/api/api.cpp|app/core.h|fail"
  "src/auth/session.h|app/core.h|fail"                # no module includes app, not even from the top
  "src/jobs/jobs.h|app/state.h|fail"
  "src/updater/update_install.h|app/core.h|fail"
  "src/games/control.cpp|app/bridge.h|fail"
  "src/updater/update_install.cpp|app/command_table.h|fail"
  "src/delta/sync.cpp|games/install.h|fail"           # the allowed pair one way only
  "src/jobs/jobs.cpp|library/store.h|fail"            # same layer
  "src/version/version_check.h|updater/update_install.h|fail"
  "src/app/bridge.cpp|dev/dev_host.h|fail"            # no module includes a host
  "host/dev/dev_host.cpp|gtk/window.h|fail"           # hosts are apart
  "src/newthing/x.cpp|base/json.h|fail"               # a folder with no layer
  "src/base/x.cpp|support/loopback.h|fail"            # a header of no layer
)

n=0
for c in "${cases[@]}"; do
  IFS='|' read -r file header expect <<<"$c"
  n=$((n + 1))
  tree=$scratch/case$n
  mkdir -p "$tree/$(dirname "$file")"
  # The include sits on line 3, spaced and commented as a hand might write it.
  printf '// case %d\n#include <vector>\n  #  include "%s"  // why\n' "$n" "$header" >"$tree/$file"
  if out=$("$check" "$tree" 2>&1); then rc=0; else rc=$?; fi
  case $expect in
    pass)
      [ "$rc" -eq 0 ] || fail "$file including $header: expected to pass, exit $rc: $out"
      ;;
    fail)
      if [ "$rc" -ne 1 ]; then
        fail "$file including $header: expected exit 1, got $rc: $out"
      elif ! grep -qF "$file:3: includes \"$header\"" <<<"$out"; then
        fail "$file including $header: the report does not name $file:3 and the header: $out"
      elif [ "$(grep -c ': includes "' <<<"$out")" -ne 1 ]; then
        fail "$file including $header: more than the one include reported: $out"
      fi
      ;;
  esac
done

# ---- several wrong includes in one tree: each is reported, the count is right ----
tree=$scratch/several
mkdir -p "$tree/src/base" "$tree/src/throttle"
printf '#include "base/json.h"\n#include "api/http.h"\n#include "core/core.h"\n' >"$tree/src/base/a.h"
printf '#include "settings/settings.h"\n' >"$tree/src/throttle/b.cpp"
if out=$("$check" "$tree" 2>&1); then
  fail "a tree with three wrong-way includes passes: $out"
else
  for want in 'src/base/a.h:2: includes "api/http.h"' 'src/base/a.h:3: includes "core/core.h"' \
              'src/throttle/b.cpp:1: includes "settings/settings.h"' 'check-layers: 3 wrong-way include(s)'; do
    grep -qF "$want" <<<"$out" || fail "several: \"$want\" missing from: $out"
  done
fi

[ "$failed" -eq 0 ] && echo "check-layers: real tree and $n one-include cases as expected"
exit "$failed"
