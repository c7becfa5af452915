#!/usr/bin/env python3
"""Runs the suite one test program at a time instead of one case at a time.

ctest starts a process per case; under the sanitizers that start and the
leak check at its end cost about a second each, more than most cases take.
This runs each program once over all of its cases, N programs at a time. A
program that fails fails the run; its cases then run one at a time only to
name the ones that fail on their own (a program whose cases all pass alone
is named as failing together). Cases that hold a resource lock (the whole
game, one window at a time) and commands that are no test program run case
by case, the locked ones one after another; --locked-cases picks which of
the locked cases run at all. Nothing runs a second time to pass.

--slowest N ends with the N slowest programs (wall and CPU seconds, the
CPU of the process and all its threads) and the N slowest cases (wall
seconds as the test program measured them; a locked case is a process of
its own and has its CPU too).

  run_test_programs.py BUILD_DIR [-j N] [-E REGEX] [-R REGEX] [--locked-cases REGEX] [--slowest N]
"""
import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

def load_cases(build, include, exclude, locked_cases):
    out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True, capture_output=True, text=True)
    cases = []
    for test in json.loads(out.stdout)["tests"]:
        command = test.get("command")
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        name = test["name"]
        if not command or props.get("DISABLED"):
            continue
        if (include and not re.search(include, name)) or (exclude and re.search(exclude, name)):
            continue
        lock = ",".join(props.get("RESOURCE_LOCK", []))
        if lock and locked_cases is not None and not re.search(locked_cases, name):
            continue
        cases.append({
            "name": name, "command": command, "lock": lock,
            "gtest": any(a.startswith("--gtest_filter=") for a in command[1:]),
            "env": dict(e.split("=", 1) for e in props.get("ENVIRONMENT", [])),
            "cwd": props.get("WORKING_DIRECTORY", build), "timeout": float(props.get("TIMEOUT", 300))})
    return cases


class Runner:
    def __init__(self):
        self.log_lock = threading.Lock()
        self.programs = []  # (label, wall s, CPU s)
        self.cases = []  # (name, wall s, CPU s or None)

    def run(self, label, command, cwd, env, timeout):
        """Runs a command; (passed, output). Its wall and CPU seconds are kept;
        a test program's own case times are kept too."""
        start = time.time()
        with tempfile.TemporaryDirectory(prefix="zt_run_") as scratch:
            report = os.path.join(scratch, "cases.json")
            with open(os.path.join(scratch, "out"), "w+b") as out:
                proc = subprocess.Popen(command, cwd=cwd, env=dict(os.environ, GTEST_OUTPUT="json:" + report, **env),
                                        stdout=out, stderr=subprocess.STDOUT)
                timer = threading.Timer(timeout, proc.kill)
                timer.start()
                # wait4 rather than wait: the CPU time of the process and all
                # its threads comes with its end.
                _, status, usage = os.wait4(proc.pid, 0)
                proc.returncode = os.waitstatus_to_exitcode(status)
                timed_out = not timer.is_alive()
                timer.cancel()
                out.seek(0)
                output = out.read().decode(errors="replace")
            cases = []
            if os.path.exists(report):
                with open(report) as f:
                    for suite in json.load(f).get("testsuites", []):
                        for case in suite.get("testsuite", []):
                            cases.append((suite["name"] + "." + case["name"], float(case.get("time", "0s")[:-1])))
        ok = proc.returncode == 0 and not timed_out
        if timed_out:
            output = "timed out\n" + output[-4000:]
        wall, cpu = time.time() - start, usage.ru_utime + usage.ru_stime
        with self.log_lock:
            print(f"{'passed' if ok else 'FAILED'} {label} ({wall:.1f} s, CPU {cpu:.1f} s)", flush=True)
            self.programs.append((label, wall, cpu))
            self.cases += [(name, seconds, cpu if len(cases) == 1 else None) for name, seconds in cases]
        return ok, output

    def print_slowest(self, n):
        print(f"the {n} slowest programs (wall s, CPU s):")
        for label, wall, cpu in sorted(self.programs, key=lambda p: -p[1])[:n]:
            print(f"  {wall:7.1f} {cpu:7.1f}  {label}")
        print(f"the {n} slowest cases (wall s, CPU s where the case ran alone):")
        for name, wall, cpu in sorted(self.cases, key=lambda c: -c[1])[:n]:
            print(f"  {wall:7.1f} {'' if cpu is None else f'{cpu:7.1f}':>7}  {name}")

    def run_case(self, case):
        ok, output = self.run(case["name"], case["command"], case["cwd"], case["env"], case["timeout"])
        if not ok:
            with self.log_lock:
                print(output[-20000:], flush=True)
        return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 1)
    parser.add_argument("-R", dest="include")
    parser.add_argument("-E", dest="exclude")
    parser.add_argument("--locked-cases")
    parser.add_argument("--slowest", type=int, default=0)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    cases = load_cases(build, args.include, args.exclude, args.locked_cases)
    runner = Runner()

    # Work items: the locked cases of one lock as one queue (started first:
    # they are the longest), every other case that is no test program alone,
    # and each test program over all its other cases.
    locked, programs, loose = {}, {}, []
    for case in cases:
        if case["lock"]:
            locked.setdefault(case["lock"], []).append(case)
        elif case["gtest"]:
            programs.setdefault(case["command"][0], []).append(case)
        else:
            loose.append(case)
    failed = []

    def run_locked(queue):
        for case in queue:
            if not runner.run_case(case):
                failed.append(case["name"])

    def run_program(path):
        group = programs[path]
        ok, output = runner.run(f"{os.path.relpath(path, build)} ({len(group)} cases)",
                                [path, "--gtest_filter=" + ":".join(c["name"] for c in group)], group[0]["cwd"],
                                group[0]["env"], min(sum(c["timeout"] for c in group), 3600))
        if ok:
            return
        with runner.log_lock:
            print(output[-20000:], flush=True)
            print(f"its {len(group)} cases one at a time, to name the failing ones:", flush=True)
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.j // 2)) as pool:
            alone = [case["name"] for case, passed in zip(group, pool.map(runner.run_case, group)) if not passed]
        failed.extend(alone or [f"{os.path.relpath(path, build)} (its cases pass alone, not together)"])

    def run_loose(case):
        # No test program: ctest knows what its output must show.
        case = dict(case, command=["ctest", "--output-on-failure", "-R", "^" + re.escape(case["name"]) + "$"], cwd=build)
        if not runner.run_case(case):
            failed.append(case["name"])

    work = [(run_locked, q) for q in locked.values()]
    work += [(run_program, p) for p in sorted(programs, key=lambda p: -len(programs[p]))]
    work += [(run_loose, c) for c in loose]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.j) as pool:
        list(pool.map(lambda w: w[0](w[1]), work))
    if args.slowest:
        runner.print_slowest(args.slowest)
    if failed:
        print(f"{len(failed)} of {len(cases)} cases failed:\n  " + "\n  ".join(sorted(failed)))
    # The closing line in the plain form that test-result readers count.
    # A program whose cases fail only together counts as one failure.
    names = {c["name"] for c in cases}
    print(f"cases: {len(cases) - sum(1 for f in failed if f in names)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
