#!/usr/bin/env python3
"""scripts/tsan.sh's run on small ctest trees of stand-in test programs whose
cases carry the `threaded` label as zt_add_test(... THREADED filter) gives it
(cmake/ZtThreadedLabel.cmake read after the discovered cases): the filter's
cases run and no others, and every way the selection can go empty fails the
run with one line that says which: a filter that selects none of its
program's cases (a renamed case), a program that runs none of the cases it
is given, and a tree where no case carries the label."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TSAN = os.path.join(ROOT, 'scripts', 'tsan.sh')
LABEL_SCRIPT = os.path.join(ROOT, 'cmake', 'ZtThreadedLabel.cmake')

# A stand-in gtest program: knows the cases in KNOWN (its first argument
# names them, comma-separated), runs those the --gtest_filter lists by name,
# notes each in the log and writes gtest's JSON report of them.
PROGRAM = '''#!{python}
import json, os, sys
known = "{known}".split(",") if "{known}" else []
wanted = [a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--gtest_filter=")]
ran = [c for c in known if not wanted or c in wanted[0].split(":")]
with open("{log}", "a") as log:
    log.write("".join(c + "\\n" for c in ran))
suites = {{}}
for c in ran:
    suite, name = c.split(".", 1)
    suites.setdefault(suite, []).append({{"name": name, "time": "0s"}})
report = os.environ["GTEST_OUTPUT"][len("json:"):]
with open(report, "w") as f:
    json.dump({{"testsuites": [{{"name": s, "testsuite": t}} for s, t in suites.items()]}}, f)
'''


class ThreadedSelection(unittest.TestCase):

    def setUp(self):
        self.tree = tempfile.TemporaryDirectory(prefix='zt_tsan_')
        self.build = self.tree.name
        self.log = os.path.join(self.build, 'ran')

    def tearDown(self):
        self.tree.cleanup()

    def write_tree(self, programs):
        """programs: name -> (the cases ctest knows, the cases the program
        itself knows, the THREADED filter or None)."""
        lines = []
        for name, (listed, known, threaded) in programs.items():
            path = os.path.join(self.build, name)
            with open(path, 'w') as f:
                f.write(PROGRAM.format(python=sys.executable, known=','.join(known), log=self.log))
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
            # As gtest_discover_tests writes them: a case each, then the list;
            # a value-parameterized case's ctest name ends in its value.
            lines += [f'add_test([==[{case}]==] "{path}" "--gtest_filter={case.split("  #")[0]}")' for case in listed]
            lines.append(f'set({name}_TESTS {" ".join(f"[==[{case}]==]" for case in listed)})')
            if threaded is not None:
                lines += [f'include([==[{LABEL_SCRIPT}]==])',
                          f'zt_label_threaded({name} [==[{threaded}]==] "${{{name}_TESTS}}")']
        with open(os.path.join(self.build, 'CTestTestfile.cmake'), 'w') as f:
            f.write('\n'.join(lines) + '\n')

    def run_tsan(self):
        env = {k: v for k, v in os.environ.items() if k != 'DISPLAY'}
        out = subprocess.run(['bash', TSAN, 'run', self.build], env=env, capture_output=True, text=True)
        ran = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                ran = f.read().split()
        return out.returncode, out.stdout + out.stderr, sorted(ran)

    def test_the_filter_s_cases_run_and_no_others(self):
        cases = ['Load.OnThreads', 'Load.Plain', 'LoadDeathTest.OnThreads', 'Lock.Held', 'Sizes/Load.Each/0']
        listed = cases[:-1] + ['Sizes/Load.Each/0  # GetParam() = 64']
        self.write_tree({'a_test': (listed, cases, 'Load*:Lock.*:Sizes/Load.Each/0:-*DeathTest*'),
                         'b_test': (['Other.One'], ['Other.One'], None)})
        code, out, ran = self.run_tsan()
        self.assertEqual(code, 0, out)
        self.assertEqual(ran, ['Load.OnThreads', 'Load.Plain', 'Lock.Held', 'Sizes/Load.Each/0'])
        self.assertIn('cases: 4 passed, 0 failed', out)

    def test_each_empty_selection_fails_with_its_line(self):
        table = [
            ('a filter that selects none of its cases', {
                'a_test': (['Load.Renamed'], ['Load.Renamed'], 'Load.OnThreads'),
                'b_test': (['Lock.Held'], ['Lock.Held'], '*'),
            }, "a_test: the threaded filter 'Load.OnThreads' selects none of its cases", ['Lock.Held']),
            ('a program that runs none of its labelled cases', {
                'a_test': (['Load.OnThreads'], [], '*'),
            }, 'FAILED a_test (1 cases): it ran none of its cases; not run: Load.OnThreads', []),
            ('a program that runs only some of its labelled cases', {
                'a_test': (['Load.OnThreads', 'Load.Renamed'], ['Load.OnThreads'], '*'),
            }, 'FAILED a_test (2 cases): it ran 1 of its 2 cases; not run: Load.Renamed', ['Load.OnThreads']),
            ('no labelled case at all', {
                'a_test': (['Load.OnThreads'], ['Load.OnThreads'], None),
            }, 'no case selected (none carries the label threaded)', []),
        ]
        for what, programs, line, expected_ran in table:
            with self.subTest(what):
                shutil.rmtree(self.build)
                os.mkdir(self.build)
                self.write_tree(programs)
                code, out, ran = self.run_tsan()
                self.assertNotEqual(code, 0, out)
                self.assertIn(line, out.splitlines(), out)
                self.assertEqual(ran, expected_ran)


if __name__ == '__main__':
    unittest.main()
