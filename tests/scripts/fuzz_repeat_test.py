#!/usr/bin/env python3
"""scripts/fuzz.sh's run on a small tree of stand-in fuzz targets that answer
as libFuzzer does: after each target's log the run prints the seed it drew
with a command that runs the target again so, and for a target that failed,
the input it wrote with a command that runs that input alone. Each printed
command is run here: the stand-in must see the same arguments, folder and
sanitizer options as in the stage, and the failing input must fail again."""
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FUZZ = os.path.join(ROOT, 'scripts', 'fuzz.sh')

# A stand-in target: notes each call (its arguments, folder and sanitizer
# options, an unset one as empty, which the sanitizers take alike) in the log. Given one file, it runs that input alone: the failing
# kind fails on it. Otherwise it fuzzes: it prints the seed it was given or
# drew, and as its kind says passes, passes after writing a slow unit, or
# writes a leak input and fails with libFuzzer's status.
TARGET = '''#!{python}
import json, os, random, sys
kind, log = "{kind}", "{log}"
args = sys.argv[1:]
with open(log, "a") as f:
    f.write(json.dumps({{"name": os.path.basename(sys.argv[0]), "args": args, "cwd": os.getcwd(),
                        "options": [os.environ.get(v, "") for v in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")]}}) + "\\n")
inputs = [a for a in args if not a.startswith("-")]
if len(inputs) == 1 and os.path.isfile(inputs[0]):
    print("Running: " + inputs[0])
    sys.exit(77 if kind == "fail" else 0)
seeds = [int(a[len("-seed="):]) for a in args if a.startswith("-seed=")]
seed = seeds[0] if seeds else random.randrange(1, 1 << 32)
print("INFO: Seed: %d" % seed)
if kind == "slow":
    print("artifact_prefix='./'; Test unit written to ./slow-unit-%d" % seed)
if kind == "fail":
    open("leak-%d" % seed, "w").write("x")
    print("INFO: a leak has been found in the initial corpus.")
    print("artifact_prefix='./'; Test unit written to ./leak-%d" % seed)
    sys.exit(77)
'''


class FuzzRepeat(unittest.TestCase):

    def setUp(self):
        self.tree = tempfile.TemporaryDirectory(prefix='zt_fuzz_')
        self.build = self.tree.name
        self.log = os.path.join(self.build, 'calls')
        folder = os.path.join(self.build, 'tests', 'fuzz')
        os.makedirs(folder)
        for kind in ('pass', 'slow', 'fail'):
            path = os.path.join(folder, 'fuzz_' + kind)
            with open(path, 'w') as f:
                f.write(TARGET.format(python=sys.executable, kind=kind, log=self.log))
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    def tearDown(self):
        self.tree.cleanup()

    def calls(self):
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def test_each_verdict_says_how_to_repeat_it(self):
        stage = subprocess.run(['bash', FUZZ, 'run', self.build], env=dict(os.environ, ZT_FUZZ_SECONDS='3'),
                               capture_output=True, text=True)
        out = stage.stdout + stage.stderr
        self.assertEqual(stage.returncode, 1, out)
        self.assertIn('FAILED: fuzz_fail (status 77)', out.splitlines())
        self.assertEqual(sum(line.startswith('FAILED') for line in out.splitlines()), 1, out)
        fuzzed = {call['name']: call for call in self.calls()}
        self.assertEqual(sorted(fuzzed), ['fuzz_fail', 'fuzz_pass', 'fuzz_slow'])

        for name, call in fuzzed.items():
            with self.subTest(name):
                drawn = re.search(r'^INFO: Seed: (\d+)$', out[out.index('== ' + name):], re.M).group(1)
                again = re.findall(r'^%s: seed (\d+); to run it again: (.*)$' % name, out, re.M)
                self.assertEqual(len(again), 1, out)
                seed, command = again[0]
                self.assertEqual(seed, drawn)
                before = len(self.calls())
                subprocess.run(['bash', '-c', command], capture_output=True)
                rerun = self.calls()[before:]
                self.assertEqual(len(rerun), 1)
                # The same arguments with the seed it drew, from the same
                # folder, under the same sanitizer options.
                self.assertEqual(rerun[0]['args'], ['-seed=' + seed] + call['args'])
                self.assertEqual((rerun[0]['cwd'], rerun[0]['options']), (call['cwd'], call['options']))
                self.assertIn('lsan.supp', call['options'][1])

                alone = re.findall(r'^%s: failing input (\S+); to run it alone: (.*)$' % name, out, re.M)
                if name != 'fuzz_fail':
                    # A passing target's slow units are no failing input.
                    self.assertEqual(alone, [], out)
                    continue
                self.assertEqual(len(alone), 1, out)
                artifact, command = alone[0]
                self.assertEqual(artifact, os.path.join(self.build, 'leak-' + seed))
                self.assertTrue(os.path.isfile(artifact))
                before = len(self.calls())
                again = subprocess.run(['bash', '-c', command], capture_output=True, text=True)
                self.assertEqual(again.returncode, 77, again.stdout + again.stderr)
                rerun = self.calls()[before:]
                self.assertEqual(len(rerun), 1)
                self.assertEqual(os.path.normpath(os.path.join(rerun[0]['cwd'], rerun[0]['args'][0])), artifact)
                self.assertEqual(rerun[0]['options'], call['options'])


if __name__ == '__main__':
    unittest.main()
