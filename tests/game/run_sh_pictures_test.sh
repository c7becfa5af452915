#!/usr/bin/env bash
# scripts/run.sh's headless run on the built program and data, in a folder
# of its own: every page it waits for comes, and each picture is named by
# what it shows (an 800x600 PNG per page, none "screenshot-not-..."); the
# run says which page it waits for and when each came, in the order it
# meets them.
#   run_sh_pictures_test.sh SOURCE_DIR GAME_DIR
set -euo pipefail
source_dir="$1" game_dir="$2"
here="$PWD/run_sh_pictures"
rm -rf "$here"
mkdir -p "$here"
ln -s "$game_dir/vantorel" "$here/vantorel"
ln -s "$game_dir/GameData" "$here/GameData"

status=0
SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" \
  "$source_dir/scripts/run.sh" --headless-inside-xvfb --game "$here" >"$here.out" || status=$?
cat "$here.out"

found="$(cd "$here" && find . -maxdepth 1 -name 'screenshot-*.png' -printf '%f\n' | sort | tr '\n' ' ')"
want="screenshot-car-page.png screenshot-demo-loading.png screenshot-demo-race.png screenshot-mode-page.png screenshot-title.png "
fail=0
if [ "$status" -ne 0 ]; then
  echo "run.sh ended with status $status" >&2
  fail=1
fi
if [ "$found" != "$want" ]; then
  echo "pictures: $found" >&2
  echo "wanted:   $want" >&2
  fail=1
fi
# Each page's two lines, the wait and the page shown, in the run's order:
# the title, the mode and car pages; the title again and the attract demo.
said="$(grep -E '^(Waiting for|Shown:) ' "$here.out" | sed -E 's/ \(.*//' | tr '\n' '|' || true)"
want_said=""
for page in "the title" "the mode page" "the car page" "the title" "the attract demo's loading screen" \
  "the attract demo's race"; do
  want_said+="Waiting for $page|Shown: $page|"
done
if [ "$said" != "$want_said" ]; then
  echo "lines: $said" >&2
  echo "wanted: $want_said" >&2
  fail=1
fi
for f in "$here"/screenshot-*.png; do
  [ -f "$f" ] || continue
  size="$(identify -format '%m %wx%h' "$f")"
  if [ "$size" != "PNG 800x600" ]; then
    echo "$(basename "$f"): $size, not an 800x600 PNG" >&2
    fail=1
  fi
done
exit "$fail"
