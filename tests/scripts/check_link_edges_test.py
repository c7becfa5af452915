#!/usr/bin/env python3
"""The link-edge check against small build trees compiled here: libraries
whose calls follow the tables pass, and a call into a folder the caller may
not use fails with a line naming both folders and the symbol, also when the
caller reached the callee's declaration through another header."""
import os
import subprocess
import sys
import tempfile
import unittest

from script_trees import SCRIPTS

CHECK = os.path.join(SCRIPTS, 'check_link_edges.py')

# Library (as the build tree names it) -> its one source. Each calls the one
# below it in the layers.
CLEAN = {
    'platform/libzt_plat_kernel.a': 'int KernelTicks() { return 1; }\n',
    'platform/libzt_plat_window.a': 'int KernelTicks();\nint WindowPump() { return KernelTicks(); }\n',
    'engine/base/libzt_base.a': 'int KernelTicks();\nint BaseClock() { return KernelTicks(); }\n',
    'engine/network/libzt_network.a': 'int BaseClock();\nint WindowPump();\n'
                                      'int NetworkPoll() { return BaseClock() + WindowPump(); }\n',
    'game/libzt_game.a': 'int NetworkPoll();\nint KernelTicks();\n'
                         'int GameFrame() { return NetworkPoll() + KernelTicks(); }\n'
                         'inline int Shared() { return 2; }\nint GameShared() { return Shared(); }\n',
}

# Each case replaces one library's source; the check prints the one line.
FORBIDDEN = [
    ('the platform calls the engine', 'platform/libzt_plat_window.a', 'int BaseClock();\nint W() { return BaseClock(); }\n',
     'platform/window calls engine/base (1 symbol(s): BaseClock())'),
    ('a family calls a family it does not build on', 'platform/libzt_plat_kernel.a',
     'int WindowPump();\nint KernelTicks() { return WindowPump(); }\n',
     'platform/kernel calls platform/window (1 symbol(s): WindowPump())'),
    ('an engine folder calls a family outside its row', 'engine/math/libzt_math.a',
     'int KernelTicks();\nint WindowPump();\nint MathTicks() { return KernelTicks() + WindowPump(); }\n',
     'engine/math calls platform/window (1 symbol(s): WindowPump())'),
    ('an engine folder calls one above it', 'engine/base/libzt_base.a',
     'int NetworkPoll();\nint BaseClock() { return NetworkPoll(); }\n',
     'engine/base calls engine/network (1 symbol(s): NetworkPoll())'),
    ('the engine calls the game', 'engine/network/libzt_network.a', 'int GameFrame();\nint N() { return GameFrame(); }\n',
     'engine/network calls game (1 symbol(s): GameFrame())'),
    ('the game calls a family other than the kernel', 'game/libzt_game.a', 'int WindowPump();\nint G() { return WindowPump(); }\n',
     'game calls platform/window (1 symbol(s): WindowPump())'),
]


_compiled = {}


def compiled(rel, source):
    """The static library of one source, compiled once per source."""
    if (rel, source) not in _compiled:
        with tempfile.TemporaryDirectory() as work:
            cpp, obj, lib = (os.path.join(work, name) for name in ('a.cpp', 'a.o', 'a.a'))
            with open(cpp, 'w', encoding='utf-8') as f:
                f.write(source)
            subprocess.run(['c++', '-c', '-O0', cpp, '-o', obj], check=True)
            subprocess.run(['ar', 'qc', lib, obj], check=True)
            with open(lib, 'rb') as f:
                _compiled[(rel, source)] = f.read()
    return _compiled[(rel, source)]


def run_check(libraries):
    with tempfile.TemporaryDirectory() as build:
        for rel, source in libraries.items():
            os.makedirs(os.path.dirname(os.path.join(build, rel)), exist_ok=True)
            with open(os.path.join(build, rel), 'wb') as f:
                f.write(compiled(rel, source))
        done = subprocess.run([sys.executable, CHECK, build], capture_output=True, text=True, check=False)
    return done.returncode, done.stdout, done.stderr


class CheckLinkEdgesTest(unittest.TestCase):
    def test_libraries_that_follow_the_tables_pass(self):
        self.assertEqual(run_check(CLEAN), (0, 'link edges: ok\n', ''))

    def test_each_forbidden_call_fails_the_check(self):
        for name, rel, source, line in FORBIDDEN:
            with self.subTest(name):
                self.assertEqual(run_check({**CLEAN, rel: source}), (1, line + '\n', '1 forbidden link edge(s)\n'))

    def test_a_tree_without_libraries_is_refused(self):
        with tempfile.TemporaryDirectory() as build:
            done = subprocess.run([sys.executable, CHECK, build], capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 2)


if __name__ == '__main__':
    unittest.main()
