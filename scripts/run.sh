#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" "$root/build"
cd "$root"
exec "$root/build/tools/zt_demo" "$@"
