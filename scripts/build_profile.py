#!/usr/bin/env python3
"""Where a build tree's compile time goes.

  build_profile.py tail BUILD_DIR
      From the tree's .ninja_log (its last build): the build's span, how long
      fewer than two jobs ran (the time a two-core build leaves a core idle)
      and which jobs ran then, and the longest jobs. The times are wall
      seconds as ninja saw them: under ninja's default -j on two cores about
      twice a job's CPU.

  build_profile.py cpu BUILD_DIR [-j N] [--compiler CXX] [--drop FLAG]...
                       [--add FLAG]... [--replace OLD=NEW]... UNIT...
      Compiles each UNIT (a part of a source path or of an object path in
      the tree's compile_commands.json) again with the tree's own command,
      changed as asked, the compiler cache off, into a scratch folder, and
      prints each unit's CPU seconds (user + sys of the compiler) and the
      sum. Run it pinned (taskset) beside nothing else of yours: CPU seconds
      are a fair figure on a shared machine, wall seconds are not.

  build_profile.py replay BUILD_DIR [--graph OTHER_DIR] [--scale REGEX=FACTOR]...
                          [-j JOBS] [--cores N]
      Plays the tree's last build again on paper: each job's work is its
      share of the cores while it ran (from .ninja_log), and the jobs run as
      ninja 1.11 starts them (in build.ninja's order once their inputs are
      there, JOBS at a time on N cores shared evenly), through the
      dependencies of OTHER_DIR's build.ninja (a tree configured otherwise)
      or of its own, with the work of the outputs matching REGEX times
      FACTOR. Prints the span and the idle core time: what a change of the
      dependencies or of a group of units' cost would have made of that
      build.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile


def tail(build):
    # A job named by its first output.
    jobs = {key: outputs[0] for key, outputs in read_log(build).items()}
    jobs = sorted(jobs.items())
    events = sorted([(s, 1) for (s, _, _), _ in jobs] + [(e, -1) for (_, e, _), _ in jobs])
    running, previous, idle, alone = 0, 0, 0, {}
    for time, change in events:
        if running < 2 and time > previous:
            idle += time - previous
            for (s, e, _), output in jobs:
                if s <= previous and e >= time:
                    alone[output] = alone.get(output, 0) + time - previous
        running += change
        previous = time
    span = max(e for (_, e, _), _ in jobs)
    print(f"span {span / 1000:.0f} s, fewer than two jobs for {idle / 1000:.0f} s")
    for output, ms in sorted(alone.items(), key=lambda item: -item[1])[:8]:
        if ms >= 500:
            print(f"  {ms / 1000:6.1f} s alone  {output}")
    print("longest jobs:")
    for (s, e, _), output in sorted(jobs, key=lambda job: job[0][0] - job[0][1])[:15]:
        print(f"  {(e - s) / 1000:6.1f} s from {s / 1000:6.1f} s  {output}")


def cpu(args):
    with open(os.path.join(args.build, "compile_commands.json")) as f:
        commands = json.load(f)
    scratch = tempfile.mkdtemp(prefix="build_profile.")
    replace = dict(pair.split("=", 1) for pair in args.replace)

    def command_of(unit):
        found = [c for c in commands if unit in c["file"] or unit in c.get("output", c["command"])]
        if len(found) != 1:
            sys.exit(f"{unit}: {len(found)} compile commands match")
        words = shlex.split(found[0]["command"])
        if args.compiler:
            words[0] = args.compiler
        words = [replace.get(w, w) for w in words if w not in args.drop]
        words[1:1] = args.add
        out = words.index("-o") + 1
        words[out] = os.path.join(scratch, os.path.basename(words[out]))
        return found[0]["directory"], words

    # The CPU of each compiler process tree: run each unit under time(1).
    def timed(unit):
        directory, words = command_of(unit)
        report = os.path.join(scratch, os.path.basename(unit) + ".time")
        env = dict(os.environ, CCACHE_DISABLE="1")
        done = subprocess.run(["/usr/bin/time", "-f", "%U %S", "-o", report] + words, cwd=directory, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with open(report) as f:
            user, system = f.read().split()[-2:]
        return unit, done.returncode, float(user) + float(system), done.stderr.decode(errors="replace")

    total, failed = 0.0, False
    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        for unit, status, seconds, err in pool.map(timed, args.units):
            total += seconds
            print(f"{seconds:8.1f} s  {unit}" + ("" if status == 0 else f"  FAILED ({status})"), flush=True)
            if status:
                failed = True
                print(err[-2000:], file=sys.stderr)
    print(f"{total:8.1f} s  in all")
    return 1 if failed else 0


def read_log(build):
    """The last build's jobs: {(start_ms, end_ms, hash): [outputs]}."""
    jobs = {}
    with open(os.path.join(build, ".ninja_log")) as log:
        for line in log:
            if line.startswith("#"):
                continue
            start, end, _, output, command_hash = line.rstrip("\n").split("\t")
            jobs.setdefault((int(start), int(end), command_hash), []).append(output)
    return jobs


def read_edges(build):
    """build.ninja's edges in order: (outputs, rule, every input)."""
    with open(os.path.join(build, "build.ninja")) as f:
        text = f.read().replace("$\n", " ")
    edges = []
    for line in text.split("\n"):
        if not line.startswith("build "):
            continue
        line = line.replace("$ ", "\0").replace("$:", "\1")
        head, _, rest = line[len("build "):].partition(":")
        words = rest.split()
        edges.append(([w for w in head.split() if w != "|"], words[0],
                      [w for w in words[1:] if w not in ("|", "||", "|@")]))
    return edges


def replay(args):
    jobs = read_log(args.build)
    graph = args.graph or args.build

    def key(path, tree):
        path = path.replace("${cmake_ninja_workdir}", "").replace("\0", " ").replace("\1", ":")
        root = os.path.abspath(tree) + "/"
        return path[len(root):] if path.startswith(root) else path

    # A job's work: its share of the cores over the time it ran.
    times = sorted({t for s, e, _ in jobs for t in (s, e)})
    work = dict.fromkeys(jobs, 0.0)
    for a, b in zip(times, times[1:]):
        running = [j for j in jobs if j[0] <= a and j[1] >= b]
        for j in running:
            work[j] += (b - a) * min(1.0, args.cores / len(running)) / 1000
    scale = [(re.compile(r), float(f)) for r, f in (pair.rsplit("=", 1) for pair in args.scale)]
    seconds = {}
    for j, outputs in jobs.items():
        for output in outputs:
            factor = next((f for r, f in scale if r.search(key(output, args.build))), 1.0)
            seconds[key(output, args.build)] = work[j] * factor
    edges = read_edges(graph)
    producer = {key(o, graph): i for i, (outputs, _, _) in enumerate(edges) for o in outputs}
    needed, stack = set(), [producer["all"]]
    while stack:
        i = stack.pop()
        if i not in needed:
            needed.add(i)
            stack += [producer[key(x, graph)] for x in edges[i][2] if key(x, graph) in producer]
    inputs = {i: {producer[key(x, graph)] for x in edges[i][2] if key(x, graph) in producer} for i in needed}
    left = {}
    for i in needed:
        outputs, rule, _ = edges[i]
        left[i] = 0.0 if rule == "phony" else next((seconds[key(o, graph)] for o in outputs if key(o, graph) in seconds), 0.0)
    total = sum(left.values())
    done, running, now, idle = set(), set(), 0.0, 0.0
    order = sorted(needed)
    while len(done) < len(needed):
        started = True
        while started:
            started = False
            for i in order:
                if i in done or i in running or not inputs[i] <= done:
                    continue
                if left[i] == 0.0:
                    done.add(i)
                    started = True
                elif len(running) < args.j:
                    running.add(i)
                    started = True
        if not running:
            break
        rate = min(1.0, args.cores / len(running))
        step = min(left[i] for i in running) / rate
        idle += step * max(0, args.cores - len(running))
        now += step
        for i in list(running):
            left[i] -= step * rate
            if left[i] <= 1e-9:
                running.discard(i)
                done.add(i)
    print(f"replayed span {now:.0f} s, idle core time {idle:.0f} s, work {total:.0f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    p = sub.add_parser("tail")
    p.add_argument("build")
    p = sub.add_parser("cpu")
    p.add_argument("build")
    p.add_argument("units", nargs="+")
    p.add_argument("-j", type=int, default=1)
    p.add_argument("--compiler")
    p.add_argument("--drop", action="append", default=[])
    p.add_argument("--add", action="append", default=[])
    p.add_argument("--replace", action="append", default=[])
    p = sub.add_parser("replay")
    p.add_argument("build")
    p.add_argument("--graph")
    p.add_argument("--scale", action="append", default=[])
    p.add_argument("-j", type=int, default=4)
    p.add_argument("--cores", type=int, default=2)
    args = parser.parse_args()
    if args.mode == "replay":
        replay(args)
        return 0
    if args.mode == "tail":
        tail(args.build)
        return 0
    return cpu(args)


if __name__ == "__main__":
    sys.exit(main())
