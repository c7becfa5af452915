#!/usr/bin/env bash
# scripts/run.sh's headless run on the built program and data, in a folder
# of its own: every page it waits for comes, and each picture is named by
# what it shows (an 800x600 PNG per page, none "screenshot-not-...").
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
  "$source_dir/scripts/run.sh" --headless-inside-xvfb --game "$here" || status=$?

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
for f in "$here"/screenshot-*.png; do
  [ -f "$f" ] || continue
  size="$(identify -format '%m %wx%h' "$f")"
  if [ "$size" != "PNG 800x600" ]; then
    echo "$(basename "$f"): $size, not an 800x600 PNG" >&2
    fail=1
  fi
done
exit "$fail"
