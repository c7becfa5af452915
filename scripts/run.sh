#!/usr/bin/env bash
# Installs what is needed, builds the program and its data and starts the
# game in build/game/, where its records file "VL_System.dat" lies.
#
# On a desktop the game opens its 800x600 window. Without a display it runs
# inside Xvfb: it lets the opening notice and the title run, pictures the
# title and the first two menu pages into build/game/, closes the window as
# a player would, then starts the game again and leaves the title idle until
# the attract demo races, pictures the demo race, and says where the
# pictures are.
#
#   scripts/run.sh [--wait SECONDS]   SECONDS: how long the title runs before
#                                     its picture is taken (default 3)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
game="$root/build/game"
wait_seconds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --wait) wait_seconds="$2"; shift 2 ;;
    --headless-inside-xvfb) inside=1; shift ;;
    *) echo "usage: scripts/run.sh [--wait SECONDS]" >&2; exit 2 ;;
  esac
done

explain() {
  local status=$1
  if [ "$status" -eq 255 ]; then
    echo "VANTOREL did not start (exit status 255): the screen mode from VL_System.dat, the engine start or the graphics device's shader level (200 needed) failed" >&2
  fi
  return "$status"
}

# The headless run, inside Xvfb: title, then the mode and car pages.
if [ "${inside:-0}" = 1 ]; then
  xw="python3 $root/scripts/xwindow.py"
  cd "$game"
  ./vantorel &
  pid=$!
  if ! $xw wait VANTOREL 60; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" || explain $?
    exit 1
  fi
  # The game's window alone: the screen is larger than the window, so the
  # whole window lies on it wherever it was placed.
  window="$($xw id VANTOREL)"
  sleep 16                              # the two notice pages (5.5 s each at full speed)
  sleep "$wait_seconds"
  import -window "$window" "$game/screenshot-title.png"
  $xw key x; sleep 2; $xw key x         # open the choice window, start the game
  sleep 3
  import -window "$window" "$game/screenshot-mode-page.png"
  $xw key x                             # Grand Prix: on to the car page
  sleep 3
  import -window "$window" "$game/screenshot-car-page.png"
  $xw close VANTOREL
  status=0
  wait "$pid" || status=$?
  explain "$status" || exit 1
  # The attract demo: the title left alone for 1,200 frames starts a race.
  ./vantorel &
  pid=$!
  if $xw wait VANTOREL 60; then
    sleep 16                            # the two notice pages
    sleep 22                            # the idle title
    sleep 25                            # loading and the first race frames
    import -window root "$game/screenshot-demo-race.png"
    $xw close VANTOREL
  fi
  status=0
  wait "$pid" || status=$?
  explain "$status"
  exit 0
fi

# A display that cannot be opened fails before the build.
if [ -n "${DISPLAY:-}" ] && ! python3 "$root/scripts/xwindow.py" check; then
  echo "run.sh: cannot open the display \"$DISPLAY\" (no X server there); unset DISPLAY to run inside Xvfb" >&2
  exit 1
fi

"$root/scripts/build.sh" "$root/build" >/dev/null

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running VANTOREL inside Xvfb; pictures go to $game/"
  rm -f "$game"/screenshot-*.png
  LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" --headless-inside-xvfb --wait "$wait_seconds"
  echo "Pictures:"
  ls -1 "$game"/screenshot-*.png
  exit 0
fi

cd "$game"
status=0
./vantorel || status=$?
explain "$status"
