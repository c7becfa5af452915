#!/usr/bin/env bash
# Builds the core and platform tests with ThreadSanitizer into build-tsan/ and
# runs the tests that exercise threads: the loading threads, the handle
# manager, the memory manager, the kernel family and the engine lock.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-tsan"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DZT_SANITIZE=thread -DZT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target core_test platform_kernel_test core_window_test
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
"$build/tests/platform/platform_kernel_test"
"$build/tests/core/core_test" --gtest_filter='AsyncLoad*:Handle*:Memory*:-*DeathTest*'
"$build/tests/core/core_window_test" --gtest_filter='EngineLock*'
