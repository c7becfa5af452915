#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it (inside Xvfb when
# there is no display).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" "$root/build"
cd "$root"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$root/build/tools/zt_demo" "$@"
fi
exec "$root/build/tools/zt_demo" "$@"
