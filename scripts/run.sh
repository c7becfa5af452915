#!/usr/bin/env bash
# Installs what is needed, builds the program and its data and starts the
# game in build/game/, where its records file "VL_System.dat" lies.
#
# On a desktop the game opens its 800x600 window. Without a display it runs
# inside Xvfb: it waits for the title, presses the keys that lead to the mode
# page and then the car page, taking a picture of each page as it appears,
# closes the window as a player would, then starts the game again and leaves
# the title idle until the attract demo races, pictures the demo's loading
# screen and race, and says where the pictures are; a line says which page
# it waits for and another when the page came, and one how long the title is
# left idle before the keys (--wait). An attract demo that starts before the
# keys (a long --wait) is pictured then and ended with X, and the keys follow
# when the title is back; the second start is left out when the first
# pictured the demo's loading screen and race. Each picture is named by
# what it shows (screenshot-title.png, -mode-page, -car-page, -demo-loading,
# -demo-race); a page that does not come leaves screenshot-not-<page>.png and
# a failing exit status.
#
# Without a sound device (no ALSA card, no PulseAudio or PipeWire server) the
# game plays through SDL's dummy audio driver, silently; it says so once.
#
#   scripts/run.sh [--wait SECONDS]   SECONDS: how long the title runs before
#                                     the keys are pressed (default 3; from
#                                     20 on the attract demo starts first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
game="$root/build/game"
# A cold build of the program and its data (no ccache, a new clone, two
# cores): 5.3 minutes on two quiet cores, 10.4 minutes of processor time;
# on a busy machine it waits for the cores (docs/performance.md). The README
# gives the same figure.
first_build_minutes=5
wait_seconds=3
inside=0
while [ $# -gt 0 ]; do
  case "$1" in
    --wait) wait_seconds="$2"; shift 2 ;;
    # Internal: the headless run itself, inside an X server, on the program
    # and data in --game (the run-script test uses a folder of its own).
    --headless-inside-xvfb) inside=1; shift ;;
    --game) game="$2"; shift 2 ;;
    *) echo "usage: scripts/run.sh [--wait SECONDS]" >&2; exit 2 ;;
  esac
done

# The pages, each told by a picture the game draws on it, placed where the
# game draws it in its 800x600 window (scripts/xwindow.py compares only the
# picture's opaque pixels, so what shows through the rest does not count):
#   title         the title picture's top right, where nothing is drawn over it
#   mode-page     the "MODE SELECT" heading, centred at (210, 60)
#   car-page      the "CAR SELECT" heading, centred at (190, 60)
#   demo-loading  each course's loading picture, top left
#   demo-race     the demo's banner, centred at (400, 40)
make_pages() {
  local g="$game/GameData/Graph" r="$1"
  # page NAME ANCHOR X Y PICTURE [CONVERT OPTIONS...]
  page() {
    convert "$5" "${@:6}" -alpha on -depth 8 "pam:$r/$1.pam"
    echo "$1 $2 $3 $4 $r/$1.pam" >>"$r/pages.txt"
  }
  page title topleft 500 10 "$g/Menu/Tittle/Top2.png" -crop 280x140+500+10 +repage
  page mode-page centre 210 60 "$g/Menu/ModeSelect.png"
  page car-page centre 190 60 "$g/Menu/CarSelect.png"
  for k in 1 2 3; do
    page "demo-loading-$k" topleft 10 10 "$g/Load/Load$k.png" -crop 200x120+10+10 +repage
  done
  page demo-race centre 400 40 "$g/Race/HP.png"
}

# The headless run, inside Xvfb.
if [ "$inside" = 1 ]; then
  xw="python3 $root/scripts/xwindow.py"
  pages="$(mktemp -d)"
  trap 'rm -rf "$pages"' EXIT
  export MAGICK_THREAD_LIMIT=1  # one thread is quicker than many on a busy machine
  make_pages "$pages"
  cd "$game"
  rm -f screenshot-*.png

  # What each page is called in the lines the run writes.
  said() {
    case "$1" in
      title) echo "the title" ;;
      mode-page) echo "the mode page" ;;
      car-page) echo "the car page" ;;
      demo-loading) echo "the attract demo's loading screen" ;;
      demo-race) echo "the attract demo's race" ;;
      *) echo "$1" ;;
    esac
  }
  # shows NAME SECONDS PATTERNS [FROM KEY]: waits until the window shows a
  # page matching one of PATTERNS (comma-separated) and keeps that look as
  # screenshot-PAGE.png, PAGE the page that came (each course's loading
  # picture is demo-loading), which is left in $came; with FROM and KEY, KEY
  # is pressed while the page FROM shows (again when a press did not take).
  # The deadline only guards against a game that never gets there. A line
  # says what it waits for, and one what came.
  shows() {
    local name="$1" seconds="$2" shown how=""
    [ $# -ge 5 ] && how=", pressing $(echo "$5" | tr '[:lower:]' '[:upper:]') at $(said "$4")"
    echo "Waiting for $(said "$name") (up to $seconds s$how)..."
    shift 2
    if shown="$($xw watch VANTOREL "$seconds" "$pages/pages.txt" "$pages/look.png" "$@")" &&
       [ -n "$shown" ]; then
      came="${shown%-[0-9]}"
      mv "$pages/look.png" "screenshot-$came.png"
      echo "Shown: $(said "$came") (screenshot-$came.png)"
      return 0
    fi
    [ -f "$pages/look.png" ] && mv "$pages/look.png" "screenshot-not-$name.png"
    echo "run.sh: no $name on the screen after $seconds s (it shows: ${shown:-nothing}); the last look is $game/screenshot-not-$name.png" >&2
    return 1
  }
  # Starts the game; a window that does not come ends the run with the
  # game's status (the game says on stderr why it did not start).
  start() {
    ./vantorel &
    pid=$!
    local deadline=$((SECONDS + 60)) status=0
    until $xw wait VANTOREL 1; do
      kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] && continue
      kill "$pid" 2>/dev/null && echo "run.sh: no VANTOREL window after 60 s" >&2
      wait "$pid" || status=$?
      exit $((status ? status : 1))
    done
  }
  # Closes the window as a window manager's close button does; the game's
  # exit status.
  finish() {
    $xw close VANTOREL || true
    local status=0
    wait "$pid" || status=$?
    return "$status"
  }

  # From the title: X twice (the choice window, then "ゲームスタート") to the
  # mode page. A title left idle for 1,200 frames (20 s at 60 frames a
  # second) starts the attract demo, which a long --wait meets: its loading
  # screen and race are pictured as they come, X ends it once it has run 180
  # frames, and after the notice the title comes again; then the keys. The
  # demo comes again only after another idle 1,200 frames, so a second one
  # means the presses are not taken.
  to_mode_page() {
    local demos=0
    while shows mode-page 180 'mode-page,demo-loading-*,demo-race' title x; do
      [ "$came" = mode-page ] && return 0
      [ "$demos" -lt 1 ] || { echo "run.sh: the attract demo came again; the title took no X" >&2; return 1; }
      demos=$((demos + 1))
      echo "The attract demo came before the mode page: X ends it, and the title comes again"
      if [ "$came" != demo-race ]; then shows demo-race 180 demo-race || return 1; fi
      shows title 180 title demo-race x || return 1
    done
    return 1
  }

  ok=1
  # The title, the mode page, and X (the Grand Prix) to the car page.
  start
  if shows title 180 title; then
    echo "Waiting $wait_seconds s at the idle title before the keys (--wait)..."
    sleep "$wait_seconds"
    to_mode_page && shows car-page 60 car-page mode-page x || ok=0
  else
    ok=0
  fi
  finish || exit $?
  # The attract demo: the title left alone for 1,200 frames loads a race. A
  # demo met and pictured whole in the first start is not waited for again.
  if [ -f screenshot-demo-loading.png ] && [ -f screenshot-demo-race.png ]; then
    echo "The attract demo came in the first start: both its pictures are taken"
  else
    start
    { shows title 180 title && shows demo-loading 180 'demo-loading-*' && shows demo-race 180 demo-race; } || ok=0
    finish || exit $?
  fi
  [ "$ok" = 1 ]
  exit
fi

# A display that cannot be opened fails before the build, with what the X
# library was told: an X server that refuses the connection (no
# authorisation, too many clients) gives its reason there; with nothing said,
# no X server answered at that address.
if [ -n "${DISPLAY:-}" ]; then
  said="$(python3 "$root/scripts/xwindow.py" check 2>&1)" && opened=1 || opened=0
  if [ "$opened" = 0 ]; then
    said="$(printf '%s\n' "$said" | sed -n '/[^[:space:]]/{p;q}')"
    echo "run.sh: cannot open the display \"$DISPLAY\" (${said:-no X server answers there}); unset DISPLAY to run inside Xvfb" >&2
    exit 1
  fi
fi

# The program, its tools and its data, and nothing else: the tests and
# benchmarks are scripts/test.sh's. The tree keeps the settings it was
# configured with (a new one gets those scripts/build.sh gives a developer's
# tree), so that either script builds on what the other built. Ninja shows
# its progress. Before a first build, one line says how long it takes, ahead
# of the packages, which say nothing when every package is there; the
# configuration's own output is long and of no use to a player, so one line
# says what runs while it is kept back.
if [ ! -x "$root/build/game/vantorel" ]; then
  echo "Building VANTOREL and its data: a first build takes about $first_build_minutes minutes on two quiet cores, longer on a busy machine."
fi
"$root/scripts/install-deps.sh"
echo "Configuring the build in build/ with CMake..."
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --target vantorel zt_gamedata_files

# SDL tries the sound servers and ALSA's cards in turn, and ALSA writes a
# line to stderr for each card it cannot find; with nothing to find, the
# dummy driver is chosen from the start.
sound_device() {
  local run="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}"
  compgen -G "/dev/snd/pcmC*" >/dev/null || [ -n "${PULSE_SERVER:-}" ] ||
    [ -S "$run/pulse/native" ] || [ -S "$run/pipewire-0" ]
}
if [ -z "${SDL_AUDIODRIVER:-}" ] && ! sound_device; then
  export SDL_AUDIODRIVER=dummy
  echo "No sound device: VANTOREL runs silent (SDL's dummy audio driver)"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running VANTOREL inside Xvfb; pictures go to $game/"
  status=0
  LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$0" --headless-inside-xvfb \
    --wait "$wait_seconds" || status=$?
  echo "Pictures:"
  ls -1 "$game"/screenshot-*.png || true
  exit "$status"
fi

cd "$game"
exec ./vantorel
