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

The work starts longest first, so that the last job to start is a short
one: by the wall seconds each program and locked case took in this build
tree's last run (SECONDS_FILE, written at the end of every run), and where
the tree has none (a clean clone) by KNOWN_SECONDS, a two-core profile. The game's lock is per X display:
under a display (xvfb-run) and with -j 2 or more, the runner starts a second
Xvfb of its own (--game-displays) and runs the locked cases on the two, one
at a time on each, each case with its display's DISPLAY.

Skipped cases (GTEST_SKIP) are listed at the end with their reasons. A
case skipped for want of a tool that scripts/install-deps.sh installs
(INSTALLED_TOOLS) fails the run when that tool is on the PATH after all: a
test that skips when it should run passes silently otherwise.

-L LABEL runs only the cases that carry the CTest label (scripts/tsan.sh
runs those labelled `threaded`). A selection of no case fails the run, and
so does a test program that ran fewer cases than it was given (gtest runs
what of a filter it matches and passes).

--slowest N ends with the N slowest programs (wall and CPU seconds, the
CPU of the process and all its threads) and the N slowest cases (wall
seconds as the test program measured them; a locked case is a process of
its own and has its CPU too).

  run_test_programs.py BUILD_DIR [-j N] [-E REGEX] [-R REGEX] [-L LABEL] [--locked-cases REGEX] [--slowest N]
                       [--game-displays N]
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# Wall seconds of the slowest programs (by file name) and locked cases, as
# the runner's --slowest listed them on two cores (taskset -c 2,3, -j 2, under
# xvfb-run) on a loaded machine, in a new tree as CI's (Mesa's shader cache
# empty); the rest (under 10 s there) count a second a case, 9 at most. Only
# the order matters: a table a few runs old still starts the long ones
# first. A tree's own last times (SECONDS_FILE) come before it.
KNOWN_SECONDS = {
    "run_sh_pictures": 125, "GameEndToEnd.TheAttractDemoOnEachCourse": 97, "graph_filter_test": 53, "graphics_test": 51,
    "shader_test": 45, "GameEndToEnd.AGrandPrixToTheCredits": 43, "acm_convert_test": 40,
    "RaceRun.DemoRacesOnEachCourseLeaveNoHandleOrMemoryBehind": 37, "device_test": 35, "model_draw_test": 35,
    "window_test": 35, "sound_stream_test": 34, "movie_test": 33, "gamedata_files_test": 29, "state_cache_test": 29,
    "RaceRun.BotRaceIsBitIdenticalTwiceAndItsReplayFileReproducesIt": 29,
    "GameEndToEnd.TimeAttackRecordAndItsReplay": 26, "graph_draw_test": 24, "model_import_test": 19,
    "RaceRun/BotOnCourse.FinishesATimeAttackWithARecordInsideTheGrandPrixLimit/1": 18, "graph_test": 17,
    "platform_d3d9_test": 16, "model_collision_test": 16, "game_race_sounds_test": 15, "graph_mp3_test": 14,
    "RaceRun/DemoOnCourse.RacesItsLapsAndEndsByItself/0": 14, "RaceRun/DemoOnCourse.RacesItsLapsAndEndsByItself/2": 14,
    "game_result_picture_test": 13, "RaceRun/DemoOnCourse.RacesItsLapsAndEndsByItself/1": 13,
    "TitlePicture.MatchesTheComposedFiles": 13, "input_test": 12, "MenuMusic.PlaysToItsEndThenLoopsFrom16346Ms": 12,
    "font_test": 11, "gamedata_course_test": 11, "image_test": 10, "sound_test": 10,
    "GameEndToEnd.AGrandPrixDriverWhoStopsGetsTheGameOver": 10, "CheckIncludes.InjectedEdgesFail": 10,
    "RaceRun/BotOnCourse.FinishesATimeAttackWithARecordInsideTheGrandPrixLimit/0": 10, "platform_acm_test": 10,
}


# The tools scripts/install-deps.sh installs that a test may skip without, by
# the word its skip message names it with, and the command that shows it is
# there.
INSTALLED_TOOLS = {"ffmpeg": "ffmpeg", "ImageMagick": "convert", "nodejs": "node"}


def skip_reason(output, name):
    """The message a skipped case gave, from gtest's output ("FILE:LINE:
    Skipped" and the message after it, before "[  SKIPPED ] NAME")."""
    found = re.search(r"^\[ RUN      \] " + re.escape(name) + r"\n(.*?)^\[  SKIPPED \] " + re.escape(name) + r" ",
                      output, re.S | re.M)
    if not found:
        return ""
    text = found.group(1)
    text = text.split("Skipped\n", 1)[1] if "Skipped\n" in text else text
    return " ".join(text.split())


def tool_installed_anyway(reason):
    """The tool a skip message names whose command is on the PATH, or None."""
    for word, command in INSTALLED_TOOLS.items():
        if re.search(r"\b" + re.escape(word) + r"\b", reason) and shutil.which(command):
            return word
    return None


# The last wall seconds of each program (by file name), locked case and
# command in this build tree, merged over the runs: a run with -R keeps what
# it did not run.
SECONDS_FILE = "zt_test_seconds.json"


def load_seconds(build):
    """The tree's last times, {} when it has none or they cannot be read (a
    run killed while writing them leaves the old file: see save_seconds)."""
    try:
        with open(os.path.join(build, SECONDS_FILE)) as f:
            seconds = json.load(f)
    except (OSError, ValueError):
        return {}
    if not isinstance(seconds, dict):
        return {}
    return {k: float(v) for k, v in seconds.items() if isinstance(k, str) and isinstance(v, (int, float))}


def save_seconds(build, learned, measured):
    """Writes the learned times with this run's over them, through a new
    file renamed over the old one."""
    path = os.path.join(build, SECONDS_FILE)
    try:
        with tempfile.NamedTemporaryFile("w", dir=build, prefix=SECONDS_FILE + ".", delete=False) as f:
            json.dump(dict(learned, **{k: round(v, 1) for k, v in measured.items()}), f, indent=0, sort_keys=True)
        os.replace(f.name, path)
    except OSError as e:
        print(f"the times of this run were not kept ({e})", flush=True)


def estimate(learned, key, cases):
    if key in learned:
        return learned[key]
    return KNOWN_SECONDS.get(key, min(len(cases), 9))


def start_display(screen):
    """An Xvfb of its own on the first free display number (-displayfd: the
    server takes the number it can bind, so two runs cannot race for one;
    -noreset: a server that resets when its last client leaves refuses a
    client that connects meanwhile); (process, DISPLAY value)."""
    read, write = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", screen, "-nolisten", "tcp",
                             "-noreset"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    if not number.strip().isdigit():
        proc.kill()
        proc.wait()
        return None, None
    return proc, ":" + number.decode().strip()


def load_cases(build, include, exclude, locked_cases, label=None):
    out = subprocess.run(["ctest", "--show-only=json-v1"] + (["-L", f"^{re.escape(label)}$"] if label else []),
                         cwd=build, check=True, capture_output=True, text=True)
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
        # The case's own gtest name: ctest's name of a value-parameterized
        # case ends in "  # GetParam() = ...", which no gtest filter matches.
        test = next((a.split("=", 1)[1] for a in command[1:] if a.startswith("--gtest_filter=")), None)
        cases.append({
            "name": name, "command": command, "lock": lock, "gtest": test is not None, "test": test or name,
            "env": dict(e.split("=", 1) for e in props.get("ENVIRONMENT", [])),
            "cwd": props.get("WORKING_DIRECTORY", build), "timeout": float(props.get("TIMEOUT", 300))})
    return cases


class Runner:
    def __init__(self):
        self.log_lock = threading.Lock()
        self.programs = []  # (label, wall s, CPU s)
        self.cases = []  # (name, wall s, CPU s or None)
        self.measured = {}  # key: wall s, for the next run's order
        self.skipped = {}  # gtest name of a skipped case: the reason it gave

    def run(self, label, command, cwd, env, timeout, key=None):
        """Runs a command; (passed, output, the names of the cases a test
        program reported, None when it wrote no report). Its wall and CPU seconds are kept
        (under key too, for the next run's order); a test program's own case
        times are kept too."""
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
            cases, skipped = [], {}
            reported = os.path.exists(report)
            if reported:
                with open(report) as f:
                    for suite in json.load(f).get("testsuites", []):
                        for case in suite.get("testsuite", []):
                            name = suite["name"] + "." + case["name"]
                            cases.append((name, float(case.get("time", "0s")[:-1])))
                            if case.get("result") == "SKIPPED":
                                skipped[name] = skip_reason(output, name)
        ok = proc.returncode == 0 and not timed_out
        if timed_out:
            output = "timed out\n" + output[-4000:]
        wall, cpu = time.time() - start, usage.ru_utime + usage.ru_stime
        with self.log_lock:
            print(f"{'passed' if ok else 'FAILED'} {label} ({wall:.1f} s, CPU {cpu:.1f} s)", flush=True)
            self.programs.append((label, wall, cpu))
            if key:
                self.measured[key] = wall
            self.cases += [(name, seconds, cpu if len(cases) == 1 else None) for name, seconds in cases]
            self.skipped.update(skipped)
        return ok, output, [name for name, _ in cases] if reported else None

    def print_slowest(self, n):
        print(f"the {n} slowest programs (wall s, CPU s):")
        for label, wall, cpu in sorted(self.programs, key=lambda p: -p[1])[:n]:
            print(f"  {wall:7.1f} {cpu:7.1f}  {label}")
        print(f"the {n} slowest cases (wall s, CPU s where the case ran alone):")
        for name, wall, cpu in sorted(self.cases, key=lambda c: -c[1])[:n]:
            print(f"  {wall:7.1f} {'' if cpu is None else f'{cpu:7.1f}':>7}  {name}")

    def run_case(self, case, key=None):
        ok, output, _ = self.run(case["name"], case["command"], case["cwd"], case["env"], case["timeout"], key)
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
    parser.add_argument("-L", dest="label")
    parser.add_argument("--locked-cases")
    parser.add_argument("--slowest", type=int, default=0)
    parser.add_argument("--game-displays", type=int, help="displays for the locked cases (default 2, at most -j)")
    parser.add_argument("--xvfb-screen", default="1280x1024x24", help="the screen of the runner's own Xvfb")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    cases = load_cases(build, args.include, args.exclude, args.locked_cases, args.label)
    if not cases:
        # A renamed case or a mistyped selection would otherwise pass as
        # "0 passed, 0 failed".
        print("no case selected" + (f" (none carries the label {args.label})" if args.label else ""))
        return 1
    runner = Runner()

    # Work items: each locked case alone, every other case that is no test
    # program alone, and each test program over all its other cases.
    locked, programs, loose = [], {}, []
    for case in cases:
        if case["lock"]:
            locked.append(case)
        elif case["gtest"]:
            programs.setdefault(case["command"][0], []).append(case)
        else:
            loose.append(case)
    failed = []

    def run_locked(case, display):
        if display:
            case = dict(case, env=dict(case["env"], DISPLAY=display))
        if not runner.run_case(case, case["name"]):
            failed.append(case["name"])

    def run_program(path):
        group = programs[path]
        label = f"{os.path.relpath(path, build)} ({len(group)} cases)"
        ok, output, ran = runner.run(label, [path, "--gtest_filter=" + ":".join(c["test"] for c in group)],
                                     group[0]["cwd"], group[0]["env"], min(sum(c["timeout"] for c in group), 3600),
                                     os.path.basename(path))
        if ok and ran is not None and len(set(ran)) < len(group):
            # gtest passes a filter that matches nothing ("PASSED 0 tests"),
            # and runs what else the filter names without a word.
            missing = sorted({c["test"] for c in group} - set(ran))
            what = "none of its cases" if not ran else f"{len(set(ran))} of its {len(group)} cases"
            with runner.log_lock:
                print(f"FAILED {label}: it ran {what}; not run: " + " ".join(missing[:5]), flush=True)
            failed.append(f"{os.path.relpath(path, build)} (ran {what})")
            return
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
        if not runner.run_case(case, case["name"]):
            failed.append(case["name"])

    # (estimated seconds, locked, what runs), longest first.
    learned = load_seconds(build)
    work = [(estimate(learned, c["name"], [c]), True, c) for c in locked]
    work += [(estimate(learned, os.path.basename(p), programs[p]), False, p) for p in programs]
    work += [(estimate(learned, c["name"], [c]), False, c) for c in loose]
    work.sort(key=lambda w: -w[0])

    # The displays for the locked cases: the one the runner runs under, and
    # Xvfbs of its own besides.
    displays, servers = [os.environ.get("DISPLAY")], []
    wanted = args.game_displays if args.game_displays is not None else 2
    if displays[0] and locked:
        while len(displays) < min(wanted, args.j):
            server, display = start_display(args.xvfb_screen)
            if not server:
                print("a second Xvfb did not start: the game's cases run on one display", flush=True)
                break
            servers.append(server)
            displays.append(display)
    free = list(displays)
    cond = threading.Condition()

    def worker():
        while True:
            with cond:
                while True:
                    item = next((w for w in work if not w[1] or free), None)
                    if item or not work:
                        break
                    cond.wait()
                if not item:
                    return
                work.remove(item)
                display = free.pop(0) if item[1] else None
            try:
                if item[1]:
                    run_locked(item[2], display)
                elif isinstance(item[2], str):
                    run_program(item[2])
                else:
                    run_loose(item[2])
            finally:
                with cond:
                    if item[1]:
                        free.append(display)
                    cond.notify_all()

    try:
        threads = [threading.Thread(target=worker) for _ in range(max(1, args.j))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        for server in servers:
            server.terminate()
            server.wait()
    save_seconds(build, learned, runner.measured)
    if args.slowest:
        runner.print_slowest(args.slowest)
    names = {c["name"] for c in cases}
    by_test = {c["test"]: c["name"] for c in cases}
    skipped = {by_test[t]: reason for t, reason in runner.skipped.items() if t in by_test}
    if skipped:
        print(f"{len(skipped)} cases skipped:")
        for name in sorted(skipped):
            print(f"  {name}: {skipped[name] or '(no reason given)'}")
        for name in sorted(skipped):
            tool = tool_installed_anyway(skipped[name])
            if tool and name not in failed:
                print(f"FAILED {name}: skipped for want of {tool}, which scripts/install-deps.sh installs and "
                      f"{shutil.which(INSTALLED_TOOLS[tool])} is")
                failed.append(name)
    if failed:
        print(f"{len(failed)} of {len(cases)} cases failed:\n  " + "\n  ".join(sorted(failed)))
    # The closing line in the plain form that test-result readers count.
    # A program whose cases fail only together counts as one failure.
    passed = len(cases) - sum(1 for f in failed if f in names) - sum(1 for s in skipped if s not in failed)
    print(f"cases: {passed} passed, {len(failed)} failed" + (f", {len(skipped)} skipped" if skipped else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
