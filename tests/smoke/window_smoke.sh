#!/usr/bin/env bash
# The launcher window against the dev service under a private X server: the
# interface comes up and asks for the required version, the browser's reload
# and print keys and the context menu do nothing, the title is "Orvane" and
# the window will not shrink below 980 x 640. Then, signed in through the
# device link (with a private keyring on a private session bus), it takes one
# screenshot per main screen: the library with its artwork, a game page while
# its download runs (the window's title carrying the percentage) and the
# settings page. Started again after the service renamed its games, it shoots
# the library and a game page with long names at 980 x 640 and 1280 x 800.
#
# window_smoke.sh ORVANE DEVSERVICE WEBSITE_URL OUT_DIR
# Exit 77 (skipped) when the machine cannot run it: no Xvfb, xdotool or
# ImageMagick, no window program, or the dev service's port already taken.
# When the launcher ends before the test ends it (a crash, a sanitizer's
# abort), the test fails at once with its output instead of waiting out its
# remaining steps.
#
# ORVANE_SMOKE_BUSY=N keeps N processes spinning on the processors for the
# whole run: the stress run that showed the sanitizer builds' failures that
# only come with a loaded machine (ctest -R window_smoke with the asan preset
# and ORVANE_SMOKE_BUSY=4 on a machine of two processors).
set -uo pipefail

orvane=$1 devservice=$2 website=$3 out=$4
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; failed=1; }
failed=0

[ -x "$orvane" ] || skip "the launcher window was not built (no WebKitGTK 4.1)"
for tool in Xvfb xdotool xprop xwininfo import identify curl dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
# The window's website is fixed at build time; the dev service has to answer there.
[[ $website =~ ^http://127\.0\.0\.1:([0-9]+)/?$ ]] || skip "the build's website is $website, not a loopback dev service"
port=${BASH_REMATCH[1]}
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  skip "port $port is in use (another dev service?)"
fi

tmp=$(mktemp -d)
pids=()
busy=()
web_processes=()
cleanup() {
  # WebKit's helper processes end on their own once the launcher is gone;
  # wait for them so that nothing of the test outlives it.
  # The launcher itself first: it runs under dbus-run-session, which would
  # otherwise be ended and leave it behind.
  if [ -n "${launcher_pid:-}" ]; then
    web_processes=($(ps -o pid= --ppid "$launcher_pid" 2>/dev/null))
    kill "$launcher_pid" 2>/dev/null
    for ((i = 0; i < 50; i++)); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  for ((i = 0; i < 50; i++)); do
    alive=0
    for p in "${web_processes[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    ((alive)) || break
    sleep 0.1
  done
  for p in "${web_processes[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$out" "$tmp/data" "$tmp/home" "$tmp/runtime"
chmod 700 "$tmp/runtime"

# The launcher that runs now (its session's process); empty while none should.
orvane_pid=
# Ends the test at once when the launcher has gone on its own.
check_launcher() {
  [ -z "$orvane_pid" ] || kill -0 "$orvane_pid" 2>/dev/null && return 0
  echo "FAIL: the launcher ended on its own"
  echo "--- orvane output"; cat "$tmp/orvane.log"
  exit 1
}

# Waits up to $1 tenths of a second for the command after it to succeed.
until_true() {
  local tenths=$1; shift
  for ((i = 0; i < tenths; i++)); do "$@" && return 0; check_launcher; sleep 0.1; done
  return 1
}
# A pause that still notices a launcher that has gone.
pause() { local tenths; tenths=$(awk "BEGIN {print int($1 * 10)}"); until_true "$tenths" false; }

for ((n = 0; n < ${ORVANE_SMOKE_BUSY:-0}; n++)); do
  sh -c 'while :; do :; done' &
  busy+=($!)
done

service="http://127.0.0.1:$port"
"$devservice" --port "$port" --data "$tmp/data" >"$tmp/devservice.log" 2>&1 &
pids+=($!)
if ! until_true 100 curl -sf -o /dev/null "$service/control/requests"; then
  cat "$tmp/devservice.log"
  grep -qi "bind\|address" "$tmp/devservice.log" && skip "port $port was taken while starting"
  echo "FAIL: the dev service did not start"; exit 1
fi

Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
until_true 100 test -s "$tmp/display" || { cat "$tmp/xvfb.log"; skip "Xvfb did not start"; }
export DISPLAY=":$(head -n1 "$tmp/display")"

version_calls() {
  curl -sf "$service/control/requests" | grep -o '"path":"/api/apps/orvane-desktop/version.php"' | wc -l
}
has_version_call() { [ "$(version_calls)" -ge 1 ]; }

# A home of its own and a session bus of its own with an unlocked keyring, so
# nothing of the user's is read or written and a sign-in can keep its token.
# The keyring's file stays in that home, so a second start is still signed in.
start_launcher() {
  env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY NO_AT_BRIDGE=1 \
    HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" XDG_CONFIG_HOME="$tmp/home/config" \
    XDG_CACHE_HOME="$tmp/home/cache" XDG_RUNTIME_DIR="$tmp/runtime" \
    dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$0"' \
    "$orvane" >>"$tmp/orvane.log" 2>&1 &
  orvane_pid=$!
  pids+=($orvane_pid)
}
start_launcher

if ! until_true 300 has_version_call; then
  cat "$tmp/orvane.log"
  echo "FAIL: the interface never called version_check"; exit 1
fi
window=$(xdotool search --onlyvisible --class com.orvane.launcher | head -n1)
[ -n "$window" ] || { echo "FAIL: no visible launcher window"; exit 1; }
launcher_pid=$(xdotool getwindowpid "$window")

title=$(xprop -id "$window" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')
[ "$title" = "Orvane" ] || fail "the title is '$title', not 'Orvane'"

# Mapped top-level windows: a context menu or a print dialog would add one.
mapped_windows() {
  xwininfo -root -children | awk '/^ +0x/ {print $1}' | while read -r id; do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id"
  done | wc -l
}

# Focusing the window makes the interface check the version again; let that
# settle first, so any later call can only come from a reload.
xdotool windowfocus --sync "$window"
[ "$(xdotool getwindowfocus)" = "$window" ] || { echo "FAIL: the launcher window did not take the keyboard focus"; exit 1; }
pause 1.5
calls_before=$(version_calls)
windows_before=$(mapped_windows)

xdotool key --clearmodifiers F5
xdotool key --clearmodifiers ctrl+r
xdotool key --clearmodifiers ctrl+p
xdotool mousemove --window "$window" 400 300 click 3
pause 2

kill -0 "$orvane_pid" 2>/dev/null || fail "the launcher exited after the keys and the right click"
calls_after=$(version_calls)
[ "$calls_after" -eq "$calls_before" ] ||
  fail "the page reloaded: version_check ran $calls_before then $calls_after times"
windows_after=$(mapped_windows)
[ "$windows_after" -eq "$windows_before" ] ||
  fail "a menu or dialog opened: $windows_before mapped windows before, $windows_after after"

shot="$out/window.png"
import -window "$window" "$shot" || fail "no screenshot"
# A blank or single-colour window has a handful of colours at most; the
# interface's text and artwork have hundreds.
colours=$(identify -format '%k' "$shot" 2>/dev/null || echo 0)
[ "$colours" -ge 100 ] || fail "the window looks blank ($colours colours); see $shot"
echo "screenshot: $shot ($colours colours)"

# ---- one screenshot per main screen of the signed-in launcher ----
title_of() { xprop -id "$window" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'; }
control() { local body=${2:-'{}'}; curl -sf -X POST --data "$body" "$service/control/$1"; }
# Shoots the window into $out/$1.png once it shows more than a handful of colours.
screen() {
  local file="$out/$1.png"
  import -window "$window" "$file" || { fail "no screenshot of $1"; return; }
  local n; n=$(identify -format '%k' "$file" 2>/dev/null || echo 0)
  [ "$n" -ge 1000 ] || fail "the $1 screen looks bare ($n colours); see $file"
  echo "screenshot: $file ($n colours)"
}
requests_to() { curl -sf "$service/control/requests" | grep -o "\"path\":\"$1\"" | wc -l; }

# Sign in from the keyboard (the first control of the start view), then play
# the browser that confirms the code.
xdotool key --clearmodifiers Tab Return
pending_code() { curl -sf "$service/control/links" | grep -o '"user_code":"[A-Z0-9]*"[^}]*"state":"pending"' | tail -n1 | sed 's/^"user_code":"\([A-Z0-9]*\)".*/\1/'; }
has_pending_code() { [ -n "$(pending_code)" ]; }
# Asked afresh on every try: the launcher creates the code a moment after the key.
until_true 300 has_pending_code || fail "the window started no sign-in: $(curl -sf "$service/control/links")"
code=$(pending_code)
control link "{\"code\":\"$code\",\"state\":\"approve\"}" >/dev/null || fail "could not approve $code"
listed() { [ "$(requests_to /api/app/games.php)" -ge 1 ]; }
art_served() { [ "$(curl -sf "$service/control/requests" | grep -o '"path":"/art/[^"]*"' | sort -u | wc -l)" -ge 3 ]; }
until_true 150 listed || fail "the library never asked for the games"
# The library's artwork comes from the service: the banner's and the cards' pictures.
until_true 100 art_served || fail "the window loaded no artwork from the service"
pause 1.5
screen window-library

# The featured game's page (a click on its banner), its download slowed so it
# can be seen running, started from the page's Install.
control archives/fault '{"slug":"ember-trail","rate":65536,"downloads_only":true}' >/dev/null
xdotool mousemove --window "$window" 1100 90 click 1
pause 1
xdotool mousemove --window "$window" 330 399 click 1
percent_title() { [[ $(title_of) =~ ^[0-9]+%\ ·\ Orvane$ ]]; }
until_true 150 percent_title || fail "the window's title shows no download percentage: '$(title_of)'"
pause 2
screen window-game-downloading

# The settings page, from the sidebar.
xdotool mousemove --window "$window" 88 161 click 1
pause 1.5
screen window-settings
control archives/clear >/dev/null

# Under no window manager GTK itself holds the window at its minimum size;
# a window manager reads the same limit from the size hints.
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
grep -q 'program specified minimum size: 980 by 640' <<<"$hints" ||
  fail "the size hints carry no 980 x 640 minimum: $hints"
xdotool windowsize "$window" 500 400
size() { xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
at_least_minimum() { local s; s=$(size); [ "${s%x*}" -ge 980 ] && [ "${s#*x}" -ge 640 ]; }
until_true 30 at_least_minimum || fail "the window was sized down to $(size)"
echo "size after asking for 500x400: $(size)"

# ---- long names in the real window ----
# The service renames its games: a 120-character name with spaces for the
# featured game, one of 120 characters without a space and one of 40 for the
# cards. The launcher starts again on the same data (so the library is read
# afresh) and each screen is shot at the 980 x 640 minimum and at 1280 x 800;
# the titles clamp to two lines with an ellipsis, as the browser flows check.
stop_launcher() {
  local p session=$orvane_pid
  orvane_pid=
  web_processes=($(ps -o pid= --ppid "$launcher_pid" 2>/dev/null))
  kill "$launcher_pid" 2>/dev/null
  until_true 50 eval '! kill -0 "$launcher_pid" 2>/dev/null' || fail "the launcher did not end"
  wait "$session" 2>/dev/null
  for p in "${web_processes[@]}"; do until_true 50 eval "! kill -0 $p 2>/dev/null" || kill -9 "$p" 2>/dev/null; done
  web_processes=()
  launcher_pid=
}
stop_launcher
long_spaced="The Extraordinarily Long-Winded Chronicle of the Lighthouse Keeper Who Never Slept Through a Single Foggy Night at Sea"
long_solid=$(printf 'Supercalifragilistic%.0s' 1 2 3 4 5 6)
control games/describe "{\"slug\":\"ember-trail\",\"name\":\"$long_spaced\"}" >/dev/null || fail "could not rename ember-trail"
control games/describe "{\"slug\":\"tiny-orbit\",\"name\":\"$long_solid\"}" >/dev/null || fail "could not rename tiny-orbit"
control games/describe '{"slug":"quiet-harbor","name":"Quiet Harbor: The Lantern and the Tides"}' >/dev/null ||
  fail "could not rename quiet-harbor"
listed_before=$(requests_to /api/app/games.php)
start_launcher
listed_again() { [ "$(requests_to /api/app/games.php)" -gt "$listed_before" ]; }
until_true 300 listed_again || fail "the launcher started again did not list the games"
find_window() { window=$(xdotool search --onlyvisible --class com.orvane.launcher | head -n1); [ -n "$window" ]; }
if until_true 100 find_window; then
  launcher_pid=$(xdotool getwindowpid "$window")
  sized() { [ "$(size)" = "$1" ]; }
  pause 2
  screen window-long-names-library-1280x800
  # The cards' names, below the banner: the wheel scrolls down and back.
  xdotool mousemove --window "$window" 760 600 click --repeat 6 5
  pause 1
  screen window-long-names-cards-1280x800
  xdotool click --repeat 6 4
  xdotool windowsize "$window" 980 640
  until_true 30 sized 980x640 || fail "the window is $(size), not 980x640"
  pause 1
  screen window-long-names-library-980x640
  # The featured game's page, from a click on its banner.
  xdotool mousemove --window "$window" 800 90 click 1
  pause 1.5
  screen window-long-names-game-980x640
  xdotool windowsize "$window" 1280 800
  until_true 30 sized 1280x800 || fail "the window is $(size), not 1280x800"
  pause 1
  screen window-long-names-game-1280x800
else
  fail "the launcher started again shows no window"
fi

if [ "$failed" -ne 0 ]; then
  echo "--- orvane output"; cat "$tmp/orvane.log"
  exit 1
fi
echo "PASS"
