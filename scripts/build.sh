#!/usr/bin/env bash
# Configures and builds the project into build/ (or $1). ZT_WERROR=ON in the
# environment turns warnings into errors (CI sets it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DZT_WERROR="${ZT_WERROR:-OFF}" "$@" >/dev/null
cmake --build "$build"
