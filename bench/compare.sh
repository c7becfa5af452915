#!/usr/bin/env bash
# Runs every peer row of bench/peer_rows.tsv and prints the tables of
# docs/performance.md (Markdown, one per benchmark program): for each row the
# engine's and the peer's CPU time per unit of work, median and range over
# the repetitions, and the ratio engine / peer with its range.
#
# Each side runs in a process of its own, the sides alternated (engine, peer,
# engine, peer, ...), so that neither inherits the other's heap, caches or
# driver state, and a change in the machine's load falls on both. A ratio is
# taken per pair of neighbouring runs; its median and range are printed.
#
# A row names a Google Benchmark program and two benchmark names (a side is
# the program run with --benchmark_filter=^NAME$, its CPU time per iteration
# read from its JSON output), or a program with a small main and two
# argument lists with an option ("--side NAME", ...; a side prints "side NAME
# cpu_ns VALUE per UNIT", the CPU time of all the process's threads per unit
# of work).
#
#   bench/compare.sh [options]
#     --build DIR      the build tree (default: build; configured and built
#                      with scripts/build.sh when it is not there yet)
#     --reps N         runs of each side (default 5, at least 5 for a figure
#                      that goes into docs/performance.md)
#     --cores LIST     taskset's core list (default: the two least busy cores)
#     --screen WxHxD   the Xvfb screen the drawing rows run on
#                      (default 1280x1024x24)
#     --min-time S     Google Benchmark's minimum time per side (default 0.1)
#     --only REGEX     only the rows whose line (program, sides, description)
#                      matches
#     --list           print the rows and stop
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# One side: prints its CPU time in ns per unit and the unit.
run_side() {
  local program="$1" side="$2" out="$work/out"
  if [[ "$side" == *--* ]]; then
    # shellcheck disable=SC2086
    if ! taskset -c "$cores" "$build/bench/$program" $side >"$out" 2>"$work/err"; then
      echo "compare.sh: $program $side failed:" >&2
      cat "$out" "$work/err" >&2
      return 1
    fi
    sed -n 's/^side [^ ]* cpu_ns \([^ ]*\) per \(.*\)$/\1 \2/p' "$out" | tail -1
  else
    if ! taskset -c "$cores" "$build/bench/$program" "--benchmark_filter=^${side}\$" \
      --benchmark_min_time="$min_time" --benchmark_out="$work/json" --benchmark_out_format=json \
      >"$out" 2>"$work/err"; then
      echo "compare.sh: $program $side failed:" >&2
      cat "$out" "$work/err" >&2
      return 1
    fi
    # One benchmark, one run: its CPU time and unit (read without a
    # process per side: a Python start can cost seconds on a loaded machine).
    if grep -q '"error_occurred": true' "$work/json"; then
      echo "compare.sh: $program $side reported an error" >&2
      return 1
    fi
    awk -F'[:,]' '
      /"cpu_time":/ { cpu = $2 }
      /"time_unit":/ { gsub(/[ "]/, "", $2); unit = $2 }
      END {
        if (cpu == "") exit 1
        scale = unit == "us" ? 1e3 : unit == "ms" ? 1e6 : unit == "s" ? 1e9 : 1
        printf "%.6g iteration\n", cpu * scale
      }' "$work/json" || { echo "compare.sh: $program has no benchmark $side" >&2; return 1; }
  fi
}

run_rows() {
  local i=0 line program engine peer what
  for line in "${lines[@]}"; do
    IFS=$'\t' read -r program engine peer what <<<"$line"
    i=$((i + 1))
    echo "[$i/${#lines[@]} $(date +%T)] $program: $what" >&2
    for ((r = 0; r < reps; r++)); do
      local e p
      e=$(run_side "$program" "$engine")
      p=$(run_side "$program" "$peer")
      if [ -z "$e" ] || [ -z "$p" ]; then
        echo "compare.sh: $program printed no figure" >&2
        return 1
      fi
      printf '%s\tengine\t%s\n%s\tpeer\t%s\n' "$i" "$e" "$i" "$p" >>"$work/samples"
    done
  done
}

# Inside the Xvfb session the script runs itself again to run the rows
# (xvfb-run's shell passes no shell functions on).
if [ "${1:-}" = --run-rows ]; then
  mapfile -t lines <"$work/rows"
  run_rows
  exit 0
fi

build="$root/build"
reps=5
cores=""
screen="1280x1024x24"
min_time=0.1
only=""
list=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$(cd "$2" 2>/dev/null && pwd || echo "$2")"; shift ;;
    --reps) reps="$2"; shift ;;
    --cores) cores="$2"; shift ;;
    --screen) screen="$2"; shift ;;
    --min-time) min_time="$2"; shift ;;
    --only) only="$2"; shift ;;
    --list) list=1 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
rows="$root/bench/peer_rows.tsv"

# The rows: program, engine side, peer side, what is measured.
mapfile -t lines < <(grep -v '^[[:space:]]*#' "$rows" | grep -v '^[[:space:]]*$' |
  { if [ -n "$only" ]; then grep -E -- "$only" || true; else cat; fi; })
if [ "$list" = 1 ]; then
  printf '%s\n' "${lines[@]}"
  exit 0
fi
[ "${#lines[@]}" -gt 0 ] || { echo "compare.sh: no rows" >&2; exit 2; }

# The programs, built (RelWithDebInfo unless the tree says otherwise).
if [ ! -f "$build/CMakeCache.txt" ]; then
  "$root/scripts/build.sh" "$build"
fi
programs=$(printf '%s\n' "${lines[@]}" | cut -f1 | sort -u)
# shellcheck disable=SC2086
cmake --build "$build" --target $programs >/dev/null

# The two least busy cores over one second, unless named.
if [ -z "$cores" ]; then
  cores=$(python3 - <<'EOF'
import time
def read():
    out = {}
    for line in open('/proc/stat'):
        f = line.split()
        if f[0].startswith('cpu') and f[0] != 'cpu':
            v = list(map(int, f[1:]))
            out[int(f[0][3:])] = (v[3] + v[4], sum(v))
    return out
a = read(); time.sleep(1); b = read()
idle = sorted(b, key=lambda c: -(b[c][0] - a[c][0]) / max(1, b[c][1] - a[c][1]))
print(','.join(str(c) for c in sorted(idle[:2])))
EOF
)
fi

work="$(mktemp -d /tmp/zt_compare_XXXXXX)"
trap 'rm -rf "$work"' EXIT
# Generated inputs (sound and movie files) made by the first run of a
# program and read by the others.
export ZT_BENCH_DATA="$work/data"
mkdir -p "$ZT_BENCH_DATA"
export LIBGL_ALWAYS_SOFTWARE=1
export SDL_AUDIODRIVER=dummy

# An empty build type is the project's default (CMakeLists.txt).
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
build_type=${build_type:-RelWithDebInfo}
flags=$(sed -n "s/^CMAKE_CXX_FLAGS_$(echo "$build_type" | tr '[:lower:]' '[:upper:]'):[A-Z]*=//p" "$build/CMakeCache.txt")
{
  echo "build: $build_type ($flags), $("$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")" --version | head -1)"
  echo "cores: taskset -c $cores of $(nproc) ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1))"
  echo "screen: Xvfb -screen 0 $screen, LIBGL_ALWAYS_SOFTWARE=1 (llvmpipe)"
  echo "runs: $reps per side, alternated, each in a fresh process; Google Benchmark min time ${min_time} s"
  echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$work/header"

: >"$work/samples"
# The drawing rows need a display: one Xvfb of a known depth for all rows,
# on the same cores.
export build cores work min_time reps
printf '%s\n' "${lines[@]}" >"$work/rows"
taskset -c "$cores" xvfb-run -a -s "-screen 0 $screen -noreset" "$root/bench/compare.sh" --run-rows ||
  { echo "compare.sh: a side failed" >&2; exit 1; }
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); $((SECONDS / 60)) minutes in all" >>"$work/header"

cat "$work/header"
echo
python3 - "$work/rows" "$work/samples" <<'EOF'
import statistics, sys
rows = [l.rstrip('\n').split('\t') for l in open(sys.argv[1])]
samples = {}
units = {}
for line in open(sys.argv[2]):
    index, side, figure = line.rstrip('\n').split('\t')
    value, unit = figure.split(' ', 1)
    samples.setdefault((int(index), side), []).append(float(value))
    units[int(index)] = unit

# Median (min-max), in the median's unit.
def times(values):
    median = statistics.median(values)
    scale, name = next((s, n) for s, n in ((1e9, 's'), (1e6, 'ms'), (1e3, 'us'), (1, 'ns')) if median >= s or s == 1)
    # Three significant digits of the median, without an exponent.
    show = lambda v: '%.*f' % (max(0, 2 - len(str(int(median / scale))) + 1), v / scale)
    return '%s %s (%s-%s)' % (show(median), name, show(min(values)), show(max(values)))

def ratios(values):
    return '%.2f (%.2f-%.2f)' % (statistics.median(values), min(values), max(values))

# One table per program, in the rows' order.
programs = []
for program, *_ in rows:
    if program not in programs:
        programs.append(program)
for program in programs:
    print('### %s\n' % program)
    print('| what | engine side | peer side | engine CPU per unit, median (range) | peer CPU | engine / peer |')
    print('|---|---|---|---|---|---|')
    for i, (name, engine, peer, what) in enumerate(rows, 1):
        if name != program:
            continue
        e, p = samples[(i, 'engine')], samples[(i, 'peer')]
        print('| %s | `%s` | `%s` | %s per %s | %s | %s |' % (
            what, engine, peer, times(e), units[i], times(p), ratios([a / b for a, b in zip(e, p)])))
    print()
EOF
