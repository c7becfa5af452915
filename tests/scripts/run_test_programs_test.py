#!/usr/bin/env python3
"""The test runner's order on a small ctest tree of stand-in programs: with
no times of its own a tree starts the programs by the runner's table and
their case counts, after a run it starts them by the times that run kept,
and a file of times it cannot read is as none. Then its list of skipped
cases, and the failure of a case skipped for want of a tool that is there;
its own Xvfb taking clients that come and go."""
import importlib.util
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), 'scripts',
                      'run_test_programs.py')
_spec = importlib.util.spec_from_file_location('run_test_programs', RUNNER)
_runner = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_runner)
# The table's figure for the one table program here.
TABLE_SECONDS = _runner.KNOWN_SECONDS['image_test']

# A stand-in test program: notes its name in the log and passes. The runner
# takes a command with --gtest_filter for a test program.
PROGRAM = '''#!/bin/sh
echo "$(basename "$0")" >> "{log}"
'''


class RunnerOrder(unittest.TestCase):

    def setUp(self):
        self.tree = tempfile.TemporaryDirectory(prefix='zt_runner_')
        self.build = self.tree.name
        self.log = os.path.join(self.build, 'started')
        # 'image_test' is in the runner's table, above the three-case
        # program; 'few' (one case) counts less than 'many' (three).
        self.assertGreater(TABLE_SECONDS, 3)
        programs = {'few': ['A.One'], 'many': ['B.One', 'B.Two', 'B.Three'], 'image_test': ['C.One']}
        lines = []
        for program, cases in programs.items():
            path = os.path.join(self.build, program)
            with open(path, 'w') as f:
                f.write(PROGRAM.format(log=self.log))
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
            for case in cases:
                lines.append(f'add_test({case} "{path}" "--gtest_filter={case}")')
        with open(os.path.join(self.build, 'CTestTestfile.cmake'), 'w') as f:
            f.write('\n'.join(lines) + '\n')

    def tearDown(self):
        self.tree.cleanup()

    def seconds_file(self):
        return os.path.join(self.build, 'zt_test_seconds.json')

    def run_order(self):
        """The programs in the order one job started them."""
        if os.path.exists(self.log):
            os.remove(self.log)
        env = {k: v for k, v in os.environ.items() if k != 'DISPLAY'}
        out = subprocess.run([sys.executable, RUNNER, self.build, '-j', '1'], env=env, capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn('cases: 5 passed, 0 failed', out.stdout)
        with open(self.log) as f:
            return f.read().split()

    def test_a_clean_tree_follows_the_table_then_the_case_counts(self):
        self.assertEqual(self.run_order(), ['image_test', 'many', 'few'])

    def test_a_run_keeps_every_program_s_time_and_what_it_did_not_run(self):
        with open(self.seconds_file(), 'w') as f:
            json.dump({'gone_test': 12.5}, f)
        self.run_order()
        with open(self.seconds_file()) as f:
            kept = json.load(f)
        self.assertEqual(sorted(kept), ['few', 'gone_test', 'image_test', 'many'])
        self.assertEqual(kept['gone_test'], 12.5)
        self.assertTrue(all(0 <= kept[p] < 60 for p in ('few', 'image_test', 'many')), kept)
        self.assertEqual([n for n in os.listdir(self.build) if n.startswith('zt_test_seconds')],
                         ['zt_test_seconds.json'])

    def test_the_tree_s_own_times_come_before_the_table(self):
        with open(self.seconds_file(), 'w') as f:
            json.dump({'few': TABLE_SECONDS * 2, 'many': 0.5, 'image_test': 2}, f)
        self.assertEqual(self.run_order(), ['few', 'image_test', 'many'])
        # A program the file does not know still takes the table's figure.
        with open(self.seconds_file(), 'w') as f:
            json.dump({'few': TABLE_SECONDS / 2, 'many': 0.5}, f)
        self.assertEqual(self.run_order(), ['image_test', 'few', 'many'])

    def test_times_that_cannot_be_read_count_as_none(self):
        for text in ('{"few": 3', '[1, 2]', '{"few": "long", "many": null}'):
            with open(self.seconds_file(), 'w') as f:
                f.write(text)
            self.assertEqual(self.run_order(), ['image_test', 'many', 'few'], text)
            with open(self.seconds_file()) as f:
                self.assertEqual(sorted(json.load(f)), ['few', 'image_test', 'many'], text)


# A stand-in test program whose cases skip: its first argument names the
# skip message of each case ("Suite.Case=message,..."); it prints gtest's
# lines for each and writes gtest's JSON report.
SKIPPING = '''#!{python}
import json, os
cases = dict(c.split("=", 1) for c in "{cases}".split(","))
suites = {{}}
for name, message in cases.items():
    print("[ RUN      ] " + name)
    print("skipping_test.cpp:12: Skipped")
    print(message + "\\n")
    print("[  SKIPPED ] " + name + " (0 ms)")
    suite, case = name.split(".", 1)
    suites.setdefault(suite, []).append({{"name": case, "result": "SKIPPED", "time": "0s"}})
with open(os.environ["GTEST_OUTPUT"][len("json:"):], "w") as f:
    json.dump({{"testsuites": [{{"name": s, "testsuite": t}} for s, t in suites.items()]}}, f)
'''


class RunnerSkips(unittest.TestCase):
    """Skipped cases are listed with their reasons; one skipped for want of
    a tool that scripts/install-deps.sh installs fails the run when the tool
    is on the PATH (a directory of stand-ins here, so that the machine's own
    tools do not count)."""

    def run_skipping(self, cases, tools):
        with tempfile.TemporaryDirectory(prefix='zt_skips_') as build:
            path = os.path.join(build, 'skipping_test')
            with open(path, 'w') as f:
                f.write(SKIPPING.format(python=sys.executable, cases=','.join(f'{n}={m}' for n, m in cases.items())))
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
            with open(os.path.join(build, 'CTestTestfile.cmake'), 'w') as f:
                f.write(''.join(f'add_test({n} "{path}" "--gtest_filter={n}")\n' for n in cases))
            bin_dir = os.path.join(build, 'bin')
            os.mkdir(bin_dir)
            os.symlink(shutil.which('ctest'), os.path.join(bin_dir, 'ctest'))
            for tool in tools:
                with open(os.path.join(bin_dir, tool), 'w') as f:
                    f.write('#!/bin/sh\n')
                os.chmod(os.path.join(bin_dir, tool), 0o755)
            env = {k: v for k, v in os.environ.items() if k != 'DISPLAY'}
            env['PATH'] = bin_dir
            out = subprocess.run([sys.executable, RUNNER, build, '-j', '1'], env=env, capture_output=True, text=True)
            return out.returncode, out.stdout.splitlines()

    def test_skips_are_listed_and_fail_only_when_the_tool_is_there(self):
        cases = {'Movies.FromFfmpeg': 'no ffmpeg', 'Mqo.Textures': 'ImageMagick is missing',
                 'Mmd.Oracle': 'nodejs or mmd-parser is missing', 'Window.Pointer': 'the display does not move it'}
        listed = ['4 cases skipped:', '  Mmd.Oracle: nodejs or mmd-parser is missing',
                  '  Movies.FromFfmpeg: no ffmpeg', '  Mqo.Textures: ImageMagick is missing',
                  '  Window.Pointer: the display does not move it']
        # (tools on the PATH, the cases that fail)
        table = [([], []), (['ffmpeg'], ['Movies.FromFfmpeg']), (['convert', 'node'], ['Mmd.Oracle', 'Mqo.Textures']),
                 (['sox'], [])]
        for tools, failing in table:
            with self.subTest(tools=tools):
                code, lines = self.run_skipping(cases, tools)
                self.assertEqual(code, 1 if failing else 0, lines)
                start = lines.index('4 cases skipped:')
                self.assertEqual(lines[start:start + 5], listed)
                self.assertEqual(sorted(l.split(':')[0][len('FAILED '):] for l in lines if l.startswith('FAILED ')),
                                 failing)
                self.assertEqual(lines[-1], f'cases: 0 passed, {len(failing)} failed, 4 skipped')


@unittest.skipUnless(shutil.which('Xvfb'), 'needs Xvfb')
class RunnerDisplay(unittest.TestCase):
    """The runner's own Xvfb takes every client while clients come and go:
    a server that resets when its last client leaves refuses one that
    connects meanwhile, and the program that made it fails every case that
    needs the display."""

    def test_clients_that_come_and_go_are_all_taken(self):
        import ctypes
        import threading
        xlib = ctypes.CDLL('libX11.so.6')
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        server, display = _runner.start_display('320x240x24')
        self.assertIsNotNone(server, 'Xvfb did not start')
        refused = []

        def come_and_go():
            for _ in range(60):
                connection = xlib.XOpenDisplay(display.encode())
                if connection:
                    xlib.XCloseDisplay(connection)
                else:
                    refused.append(1)
        try:
            threads = [threading.Thread(target=come_and_go) for _ in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        finally:
            server.terminate()
            server.wait()
        self.assertEqual(len(refused), 0, f'{len(refused)} of 240 connections refused')


if __name__ == '__main__':
    unittest.main()
