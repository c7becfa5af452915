#!/usr/bin/env bash
# Formats the tracked C and C++ files with .clang-format (Debian 12's
# clang-format 14). With --check it changes nothing and fails when a file
# differs; CI runs that. Hand-laid tables sit between "// clang-format off"
# and "// clang-format on".
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
if [ "${1:-}" = --check ]; then
  mode=(--dry-run -Werror)
fi
git ls-files -z '*.cpp' '*.h' | xargs -0 -n 50 -P "$(nproc)" clang-format "${mode[@]}"
