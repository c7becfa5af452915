#!/usr/bin/env bash
# Configures and builds the project into build/ (or $1). ZT_WERROR=ON in the
# environment turns warnings into errors (CI sets it). CI, which builds the
# tree once from scratch, compiles each library as one translation unit
# (ZT_UNITY_LIBS); a developer's tree keeps them file by file, so that a change
# to one file recompiles that file alone. ZT_UNITY_LIBS=ON or OFF in the
# environment chooses either way.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DZT_WERROR="${ZT_WERROR:-OFF}" \
  -DZT_UNITY_LIBS="${ZT_UNITY_LIBS:-$([ -n "${CI:-}" ] && echo ON || echo OFF)}" "$@" >/dev/null
cmake --build "$build"
