#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test. Tests that
# need a display run under Xvfb with Mesa's software renderer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" "$root/build"
export LIBGL_ALWAYS_SOFTWARE=1
cd "$root/build"
# A failed test runs once more on its own: a few cases pace frames and sound
# against the real clock, or race a decoder thread, and a loaded machine can
# miss their window; a fault that shows twice fails the run.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$(nproc)" ||
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --rerun-failed
