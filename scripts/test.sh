#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test. Tests that
# need a display run under Xvfb with Mesa's software renderer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" "$root/build"
export LIBGL_ALWAYS_SOFTWARE=1
cd "$root/build"
# A test that fails fails the run: nothing runs a second time to pass.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$(nproc)"
