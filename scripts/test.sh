#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test. Tests that
# need a display run under Xvfb with Mesa's software renderer.
#
#   scripts/test.sh [build|run]   build: build only; run: run the suite of a
#                                 tree built before; neither: both
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
stage="${1:-all}"
[ "$stage" = run ] || "$root/scripts/build.sh" "$root/build"
[ "$stage" != build ] || exit 0
export LIBGL_ALWAYS_SOFTWARE=1
cd "$root/build"
# Each test program runs once over its cases (a process per case cost about
# a third of a CPU second each, some 500 s over the suite); the game's cases,
# which share its window, run one after another, each in its own process. A
# program that fails fails the run, and its cases then run one by one only to
# name the failing ones: nothing runs a second time to pass. A case that
# passes alone but fails after its program's earlier cases leaked state into
# it shows here, and is a fault to mend. `ctest` in build/ still runs the
# suite one process per case; scripts/stress.sh runs this runner under load.
# -noreset: an X server resets when its last client leaves, and a program
# that connects while it resets is refused ("cannot open display"); the
# suite's programs come and go all the time. Every Xvfb that runs the
# suite, the game or a benchmark takes it.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" python3 "$root/scripts/run_test_programs.py" "$root/build" -j "$(nproc)"
