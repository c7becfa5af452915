#!/usr/bin/env bash
# Builds the test programs that exercise threads with ThreadSanitizer into
# build-tsan/ and runs their threaded cases: the loading threads, the handle
# and memory managers, the kernel family, the engine lock, the sound thread,
# queued model, texture, graph, font and sound loads, physics worlds made on
# loading threads, the Theora decoder's and the movie renderer's threads, the
# file-access thread of direct files, the DirectSound family's mixer and
# opener threads, the DirectShow filters' streaming threads, and the message
# pump and inactive wait called on other threads.
#
# Which cases those are is said where each test program is defined: its
# zt_add_test(... THREADED filter) gives the CTest label `threaded` to the
# cases the gtest filter selects (tests/CMakeLists.txt), and this script runs
# the labelled cases, each program once over its own. A filter that selects
# no case, a program that runs none of its cases, or no labelled case at all
# fails the run, so the list cannot shrink unseen when a case is renamed.
# Only these programs and what they link are built (target zt_threaded_tests).
#
#   scripts/tsan.sh [build|run] [BUILD_DIR]   build: configure and build only;
#                                 run: run the threaded cases of a tree built
#                                 before; neither: both (.ci/run builds ahead
#                                 of the tests). BUILD_DIR: build-tsan/ unless
#                                 given.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
stage="${1:-all}"
build="${2:-$root/build-tsan}"
if [ "$stage" != run ]; then
  "$root/scripts/install-deps.sh"
  # This tree is mostly built from scratch (a new clone, other flags): each
  # library compiles as one translation unit (ZT_UNITY_LIBS=OFF in the
  # environment compiles file by file).
  cmake -S "$root" -B "$build" -G Ninja -DZT_SANITIZE=thread -DZT_BUILD_BENCH=OFF -DZT_BUILD_GAMEDATA=OFF \
    -DZT_WERROR="${ZT_WERROR:-OFF}" -DZT_UNITY_LIBS="${ZT_UNITY_LIBS:-ON}" >/dev/null
  cmake --build "$build" --target zt_threaded_tests
fi
[ "$stage" != build ] || exit 0
# The programs that start the engine draw with Mesa's software renderer, whose
# own threads are left out by name (scripts/tsan_tests.supp).
export LIBGL_ALWAYS_SOFTWARE=1
# Without a display they draw through SDL's offscreen driver, which runs only
# when named.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${SDL_VIDEODRIVER:-}" ]; then
  export SDL_VIDEODRIVER=offscreen
fi
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan_tests.supp"
# One program at a time, as the list always ran: each one's threads race
# only with each other.
python3 "$root/scripts/run_test_programs.py" "$build" -L threaded -j 1
