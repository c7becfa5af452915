#!/usr/bin/env bash
# Runs the whole suite several times (three by default) while stress-ng keeps
# every core this script may use busy, to show the tests that depend on the
# machine's pace. Each round is one ctest run over every case of build/ (or
# the build folder given), each case once (--repeat until-fail:1). CI does not
# run it: it takes several times as long as the suite.
#
#   scripts/stress.sh [--rounds N] [--build DIR] [-- CTEST_ARGS...]
#
# The exit status is 0 only when every case passed in every round; the cases
# that failed are listed by round at the end, their output is in the rounds'
# logs (build/stress/round-N.log). A case that aborts (an assertion in a
# library, a pure virtual call) says little more than its last line, so core
# files are allowed: each one a round leaves in the build tree is moved to
# build/stress/round-N-cores/ for gdb.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --build) mkdir -p "$2" && build="$(cd "$2" && pwd)"; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: scripts/stress.sh [--rounds N] [--build DIR] [-- CTEST_ARGS...]" >&2; exit 2 ;;
  esac
done

"$root/scripts/build.sh" "$build"
export LIBGL_ALWAYS_SOFTWARE=1
logs="$build/stress"
mkdir -p "$logs"

# One CPU hog for each core this process may run on (stress-ng's own count,
# 0, would take every core of the machine even under taskset).
cores="$(nproc)"
stress-ng --cpu "$cores" --timeout 0 --quiet &
load=$!
trap 'kill "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT

ulimit -c unlimited 2>/dev/null || echo "stress: no core files (ulimit -c unlimited refused)" >&2
status=0
summary=()
for round in $(seq 1 "$rounds"); do
  log="$logs/round-$round.log"
  start=$(date +%s)
  touch "$log.start"
  result=0
  (cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24" \
     ctest --output-on-failure -j "$cores" --repeat until-fail:1 "$@") >"$log" 2>&1 || result=$?
  seconds=$(( $(date +%s) - start ))
  # The kernel writes "core" (or "core.PID") in the aborted case's folder.
  kept="$logs/round-$round-cores"
  while IFS= read -r -d '' core; do
    mkdir -p "$kept"
    mv "$core" "$kept/$(basename "$(dirname "$core")")-$(basename "$core")-$RANDOM"
  done < <(find "$build" -path "$logs" -prune -o -type f \( -name core -o -name 'core.[0-9]*' \) \
             -newer "$log.start" -print0)
  rm -f "$log.start"
  if [ -d "$kept" ]; then echo "round $round: core files in $kept (file FILE names the program)"; fi
  # ctest's closing list: "<tab> 12 - Suite.Case (Failed)".
  failed="$(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - //p' "$log")"
  line="$(grep -E '^[0-9]+% tests passed' "$log" || echo "no ctest summary (exit status $result)")"
  summary+=("round $round: $line, ${seconds} s")
  echo "round $round of $rounds: $line, ${seconds} s under $cores CPU hogs"
  if [ "$result" -ne 0 ]; then
    status=1
    echo "$failed" | sed '/^$/d; s/^/  /'
    while read -r name; do
      [ -n "$name" ] && summary+=("  ${name}")
    done <<<"$failed"
  fi
done

echo
printf '%s\n' "${summary[@]}"
[ "$status" -eq 0 ] && echo "stress: every case passed in all $rounds rounds" || echo "stress: failures above; output in $logs/"
exit "$status"
