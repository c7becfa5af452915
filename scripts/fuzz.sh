#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ and runs them for one shared
# budget: ZT_FUZZ_SECONDS of fuzzing in all (240 by default), split evenly
# between the targets, so that adding a target does not lengthen the run. A
# crash or a leak fails it. After each target's log, a line gives the seed
# libFuzzer drew and the command that runs the target again so, and when it
# failed, a line gives the input it wrote and the command that runs it alone.
#
#   scripts/fuzz.sh [build|run] [BUILD_DIR]   build: configure and build
#                                 only; run: fuzz with the targets of a tree
#                                 built before; neither: both. BUILD_DIR:
#                                 build-fuzz/ unless given.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
stage="${1:-all}"
build="$(realpath -m "${2:-$root/build-fuzz}")"
budget="${ZT_FUZZ_SECONDS:-240}"
if [ "$stage" != run ]; then
  "$root/scripts/install-deps.sh"
  # This tree is mostly built from scratch (a new clone, other flags): each
  # library compiles as one translation unit (ZT_UNITY_LIBS=OFF in the
  # environment compiles file by file).
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DZT_FUZZ=ON -DZT_BUILD_TESTS=OFF \
    -DZT_BUILD_BENCH=OFF -DZT_BUILD_GAMEDATA=OFF -DZT_SANITIZE="address;undefined" \
    -DZT_WERROR="${ZT_WERROR:-OFF}" -DZT_UNITY_LIBS="${ZT_UNITY_LIBS:-ON}" >/dev/null
  cmake --build "$build" --target zt_fuzz_targets
fi
[ "$stage" != build ] || exit 0
shopt -s nullglob
targets=("$build"/tests/fuzz/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi
seconds=$(( budget / ${#targets[@]} ))
[ "$seconds" -ge 1 ] || seconds=1
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
# The targets run $(nproc) at a time, each in its own process for its share:
# on two cores the fuzzing takes half the budget's wall time. Each one's
# output is shown when it ends; any crash fails the run.
jobs="$(nproc)"
logs="$build/fuzz-logs"
mkdir -p "$logs"
fuzz_one() {
  local t="$1" name corpus seeds
  name="$(basename "$t")"
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds="$root/tests/fuzz/seeds/${name#fuzz_}"
  local args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  # Seeds made at build time (real Ogg Vorbis streams, by oggenc).
  [ -d "$build/tests/fuzz/seeds/${name#fuzz_}" ] && args+=("$build/tests/fuzz/seeds/${name#fuzz_}")
  local flags=(-max_total_time="$seconds" -print_final_stats=1)
  # The arguments as they ran, for the line that says how to run it again.
  printf ' %q' "${flags[@]}" "${args[@]}" >"$logs/$name.args"
  (cd "$build" && "$t" "${flags[@]}" "${args[@]}") >"$logs/$name.log" 2>&1
}
# How to repeat a target's verdict, printed after its log: the seed libFuzzer
# drew, which starts the same mutations from the same corpus (a new tree's
# starts empty; coverage that rests on addresses, timing or threads can lead
# a run elsewhere later), and when the target failed, the input it wrote
# last (crash-, leak-, timeout- or oom-<hash> in build-fuzz/; a passing run
# may write slow-unit- files), which gives the same verdict run alone. Both
# commands carry this script's sanitizer options: without them a leak report
# is not the verdict the run gave.
options="$(printf 'ASAN_OPTIONS=%q LSAN_OPTIONS=%q UBSAN_OPTIONS=%q' "${ASAN_OPTIONS-}" "$LSAN_OPTIONS" "$UBSAN_OPTIONS")"
print_repeat() {
  local name="$1" status="$2" log="$logs/$1.log" seed artifact here
  here="cd $(printf %q "$build") && $options tests/fuzz/$name"
  seed="$(sed -n 's/^INFO: Seed: \([0-9][0-9]*\)$/\1/p' "$log" | head -n 1)"
  if [ -n "$seed" ]; then
    echo "$name: seed $seed; to run it again: $here -seed=$seed$(cat "$logs/$name.args")"
  else
    echo "$name: no seed in its log"
  fi
  artifact="$(sed -n 's/^.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)"
  if [ "$status" -ne 0 ] && [ -n "$artifact" ]; then
    echo "$name: failing input $build/${artifact#./}; to run it alone: $here $(printf %q "$artifact")"
  fi
}
# Every target fuzzes for the same time, so they end in the order they began:
# the oldest is waited for first.
failed=0
pids=()
names=()
finish_oldest() {
  local status=0
  wait "${pids[0]}" || status=$?
  echo "== ${names[0]} (${seconds}s of ${budget}s)"
  cat "$logs/${names[0]}.log"
  print_repeat "${names[0]}" "$status"
  if [ "$status" -ne 0 ]; then
    echo "FAILED: ${names[0]} (status $status)"
    failed=1
  fi
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
}
for t in "${targets[@]}"; do
  [ -x "$t" ] || continue
  if [ "${#pids[@]}" -ge "$jobs" ]; then finish_oldest; fi
  fuzz_one "$t" &
  pids+=("$!")
  names+=("$(basename "$t")")
done
while [ "${#pids[@]}" -gt 0 ]; do finish_oldest; done
exit "$failed"
