#!/usr/bin/env bash
# Runs a suite round after round (three by default) the way CI runs it, while
# the machine is loaded on CPU, memory bandwidth and disk and a parallel
# build of the project runs beside it, to show the tests that depend on the
# machine's pace. CI does not run it: it takes several times as long as the
# suite.
#
#   scripts/stress.sh [ci|tsan] [--rounds N]
#
#   ci    the README's test command's own runner over build/: each test
#         program whole (scripts/test.sh run), as CI's plain stage
#   tsan  the threaded cases under ThreadSanitizer over build-tsan/
#         (scripts/tsan.sh run), as CI's ThreadSanitizer stage
#
# The load, for N = the cores this process may use (nproc): stress-ng with N
# CPU workers, 2 memory workers over a quarter of the memory and 1 disk
# writer (in the logs' folder), and beside it the project built again and
# again from scratch into build-stress-load/ with N jobs, without ccache (a
# cached rebuild would load nothing), at the lowest priority (nice 19, so
# that it takes what the suite leaves, as CI's builds ahead do).
#
# Each round prints its time and its runner's closing line; the end prints a
# table of the rounds. The exit status is 0 only when every round passed.
# The rounds' output is in BUILD/stress/<mode>-round-N.log. A case that
# aborts (an assertion in a library, a pure virtual call) says little more
# than its last line, so core files are allowed: each one a round leaves in
# the build tree is moved to BUILD/stress/<mode>-round-N-cores/ for gdb.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode=ci
rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    ci | tsan) mode="$1"; shift ;;
    --rounds) rounds="$2"; shift 2 ;;
    *) echo "usage: scripts/stress.sh [ci|tsan] [--rounds N]" >&2; exit 2 ;;
  esac
done

if [ "$mode" = ci ]; then
  build="$root/build"
  "$root/scripts/test.sh" build
  suite=("$root/scripts/test.sh" run)
else
  build="$root/build-tsan"
  "$root/scripts/tsan.sh" build
  suite=("$root/scripts/tsan.sh" run)
fi
logs="$build/stress"
mkdir -p "$logs"
cores="$(nproc)"

# The load, each part in a process group of its own, ended with the script.
load_build="$root/build-stress-load"
setsid stress-ng --cpu "$cores" --vm 2 --vm-bytes 25% --hdd 1 --temp-path "$logs" --timeout 0 --quiet &
hogs=$!
setsid nice -n 19 env CCACHE_DISABLE=1 bash -c '
  while :; do
    rm -rf "$2"
    cmake -S "$1" -B "$2" -G Ninja -DZT_BUILD_GAMEDATA=OFF >/dev/null &&
      cmake --build "$2" -j "$3" || sleep 10
  done' load "$root" "$load_build" "$cores" >"$logs/load-build.log" 2>&1 &
builder=$!
trap 'kill -- "-$hogs" "-$builder" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$load_build"' EXIT

ulimit -c unlimited 2>/dev/null || echo "stress: no core files (ulimit -c unlimited refused)" >&2
status=0
table=()
for round in $(seq 1 "$rounds"); do
  log="$logs/$mode-round-$round.log"
  start=$(date +%s)
  touch "$log.start"
  result=0
  "${suite[@]}" >"$log" 2>&1 || result=$?
  seconds=$(($(date +%s) - start))
  # The kernel writes "core" (or "core.PID") in the aborted case's folder.
  kept="$logs/$mode-round-$round-cores"
  while IFS= read -r -d '' core; do
    mkdir -p "$kept"
    mv "$core" "$kept/$(basename "$(dirname "$core")")-$(basename "$core")-$RANDOM"
  done < <(find "$build" -path "$logs" -prune -o -type f \( -name core -o -name 'core.[0-9]*' \) \
    -newer "$log.start" -print0)
  rm -f "$log.start"
  [ ! -d "$kept" ] || echo "round $round: core files in $kept (file FILE names the program)"
  # The runner's closing line: "cases: N passed, N failed".
  line="$(grep -E '^cases: [0-9]+ passed, [0-9]+ failed' "$log" | tail -1 || true)"
  [ -n "$line" ] || line="no closing line"
  verdict=passed
  if [ "$result" -ne 0 ]; then
    verdict="FAILED (status $result)"
    status=1
  fi
  echo "round $round of $rounds ($mode): $verdict in ${seconds} s, $line"
  if [ "$result" -ne 0 ]; then
    # The runner's list of the failing cases, after "N of M cases failed:".
    sed -n '/^[0-9]* of [0-9]* cases failed:/,/^cases:/p' "$log" | sed '$d'
  fi
  table+=("$(printf '%5s  %-7s %6s s  %s' "$round" "$mode" "$seconds" "$verdict")")
done

echo
echo "round  mode     seconds  result   (load: stress-ng --cpu $cores --vm 2 --vm-bytes 25% --hdd 1, a $cores-job build)"
printf '%s\n' "${table[@]}"
if [ "$status" -eq 0 ]; then
  echo "stress: every round passed ($rounds of $rounds)"
else
  echo "stress: failures above; output in $logs/"
fi
exit "$status"
