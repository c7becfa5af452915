#!/usr/bin/env bash
# Starts the built game RUNS times, lets it reach the title (both notice
# pages skipped with the confirm key), closes its window as a player would
# and checks that every run ends with status 0. Each run plays in a scratch
# folder of its own (linked to the game data), so the records file of
# build/game is left alone. A run that fails leaves its folder (the game's
# whole output, and the core file of an abort) in DIR/close_at_title/runN.
#
#   scripts/close_at_title.sh [--runs N] [--build DIR] [--busy N]
#     --runs N    how many starts and closes (default 50)
#     --build DIR the build tree whose game/vantorel runs (default build;
#                 build-tsan runs it under ThreadSanitizer)
#     --busy N    N busy loops beside the game the whole time, on the cores
#                 this script may use (default 0)
#
# Without a display it runs itself inside Xvfb with Mesa's software renderer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=50
build="$root/build"
busy=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --busy) busy="$2"; shift 2 ;;
    *) echo "usage: scripts/close_at_title.sh [--runs N] [--build DIR] [--busy N]" >&2; exit 2 ;;
  esac
done
game="$build/game"
if [ ! -x "$game/vantorel" ] || [ ! -d "$game/GameData" ]; then
  echo "close_at_title.sh: no game in $game (build the vantorel target and its game data first)" >&2
  exit 2
fi
if [ -z "${DISPLAY:-}" ]; then
  export LIBGL_ALWAYS_SOFTWARE=1
  exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$0" --runs "$runs" --build "$build" --busy "$busy"
fi

xw="python3 $root/scripts/xwindow.py"
# Under ThreadSanitizer a report ends the game with status 66; Mesa's own
# threads are left out (scripts/tsan.supp).
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp ${TSAN_OPTIONS:-}"
scratch="$(mktemp -d /tmp/vl_close_XXXXXX)"
loops=()
cleanup() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
for ((i = 0; i < busy; ++i)); do
  (while :; do :; done) &
  loops+=($!)
done

kept="$build/close_at_title"
rm -rf "$kept"
# An abort at the engine's end says little more than one line: its core file
# shows where each thread was.
ulimit -c unlimited 2>/dev/null || true
failed=0
for ((run = 1; run <= runs; ++run)); do
  folder="$scratch/run$run"
  mkdir -p "$folder/GameData"
  for archive in Graph.vntl Model.vntl Sound.vntl; do ln -s "$game/GameData/$archive" "$folder/GameData/$archive"; done
  (cd "$folder" && exec "$game/vantorel") >"$folder/output.txt" 2>&1 &
  pid=$!
  if $xw wait VANTOREL 120; then
    # The two notice pages take confirm once they have faded in.
    sleep 2; $xw key x; sleep 2; $xw key x; sleep 3
    $xw close VANTOREL
  fi
  status=0
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
    echo "run $run: status $status" >&2
    tail -n 5 "$folder/output.txt" >&2
    rm -rf "$folder/GameData"
    mkdir -p "$kept"
    mv "$folder" "$kept/run$run"
    echo "  kept in $kept/run$run" >&2
  fi
  rm -rf "$folder"
done
echo "close_at_title.sh: $((runs - failed)) of $runs runs ended with status 0"
[ "$failed" -eq 0 ]
