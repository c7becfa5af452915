#!/usr/bin/env bash
# Builds the software rasteriser's, the math leaf's and the model runtime's
# tests with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/
# and runs them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-asan"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DZT_SANITIZE="address;undefined" -DZT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target raster_test math_test model_test
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$build/tests/raster/raster_test"
"$build/tests/math/math_test"
"$build/tests/model/model_test"
