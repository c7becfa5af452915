#!/usr/bin/env bash
# Builds every test program with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs the whole suite (archives, decoders and models read
# outside input). g++ builds it: clang cannot compile the engine's cp932
# literals, and the suite checks cp932 texts. LeakSanitizer reports leaks of
# the engine's own memory; those inside the system libraries behind the
# stand-in are suppressed (scripts/lsan.supp).
#
#   scripts/sanitize.sh [build|run]   build: configure and build only; run:
#                                     run the suite of a tree built before;
#                                     neither: both
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-asan"
stage="${1:-all}"
# The options hold for the build too: it runs the game-data generator.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
# LeakSanitizer does not scan thread-local storage (use_tls=0): at exit the
# main thread's table of dynamic thread-local blocks of a program that drew
# through Mesa sometimes holds a stale entry (a range no mapping backs, such
# as 0x1bea-0x1800002cec), and reading through it crashed the leak check in 5
# of 30 runs of one program ("Tracer caught signal 11"). What is reached only through
# thread-local storage then looks leaked; the libraries that keep such memory
# are suppressed by name in scripts/lsan.supp.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0:use_tls=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if [ "$stage" != run ]; then
  "$root/scripts/install-deps.sh"
  # The game data are the same bytes whichever build makes them; sanitized
  # tools take twice as long. When the plain tree build/ is there (CI's test
  # run made it) its data are brought up to date and serve this tree too; the
  # generator's own tests still run here, sanitized.
  gamedata=""
  if [ -f "$root/build/build.ninja" ] && cmake --build "$root/build" --target zt_gamedata_files; then
    gamedata="$root/build/game"
  fi
  # This tree is mostly built from scratch (a new clone, other flags): each
  # library compiles as one translation unit (ZT_UNITY_LIBS=OFF in the
  # environment compiles file by file).
  cmake -S "$root" -B "$build" -G Ninja -DZT_SANITIZE="address;undefined" -DZT_BUILD_BENCH=OFF \
    -DZT_GAMEDATA_FROM="$gamedata" -DZT_WERROR="${ZT_WERROR:-OFF}" -DZT_UNITY_LIBS="${ZT_UNITY_LIBS:-ON}" >/dev/null
  cmake --build "$build"
fi
[ "$stage" != build ] || exit 0
export LIBGL_ALWAYS_SOFTWARE=1
export MESA_SHADER_CACHE_DIR="$build/mesa-shader-cache"
cd "$build"
# Each program runs once over its cases: a sanitized process costs about a
# second to start and to leak-check at its end, more than most cases take. A
# program that fails fails the run; its cases then run one by one only to
# name the failing ones. Of the cases
# that run the whole game (minutes each here, and the game's own code is
# covered by its unit tests) one goes through the menus into a race.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" python3 "$root/scripts/run_test_programs.py" "$build" -j "$(nproc)" \
  --locked-cases '^GameShell\.StartRequestRunsTheRace$'
