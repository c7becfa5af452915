#!/usr/bin/env python3
"""The include check against small trees: a tree that keeps every rule
passes, and each kind of forbidden edge injected into it fails the check
with a line naming the file and the rule."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), 'scripts',
                     'check_includes.py')

# A tree whose every edge is allowed: each layer, shared headers used by the
# families named for them, the game's chain downwards.
CLEAN = {
    'platform/kernel/kernel.h': '',
    'platform/window/window.h': '#include "platform/kernel/kernel.h"\n',
    'platform/window/internal.h': '#include "platform/window/window.h"\n',
    'platform/window/sdl_window.h': '#include <SDL2/SDL.h>\n',
    'platform/window/windows.cpp': '#include "platform/window/internal.h"\n',
    'platform/d3d9/d3d9.h': '#include "platform/window/window.h"\n',
    'platform/d3d9/runtime.cpp': '#include "platform/d3d9/d3d9.h"\n#include "platform/window/sdl_window.h"\n',
    'platform/gdi/gdi.h': '#include "platform/window/window.h"\n',
    'platform/platform_families.cpp': '#include "platform/d3d9/d3d9.h"\n',
    'engine/base/memory.h': '#include <cstdint>\n#include "platform/kernel/kernel.h"\n',
    'engine/math/matrix.h': '#include "engine/base/memory.h"\n',
    'engine/device/direct3d.h': '#include "engine/math/matrix.h"\n#include "platform/d3d9/d3d9.h"\n',
    'engine/image/png.cpp': '#include <png.h>\n#include "platform/gdi/gdi.h"\n',
    'engine/ZtLib.h': '#include "engine/device/direct3d.h"\n',
    'game/vantorel_main.cpp': '#include "game/startup/program_entry.h"\n',
    'game/startup/program_entry.h': '#include "platform/kernel/kernel.h"\n#include "game/menus/menu_frame.h"\n',
    'game/menus/menu_frame.h': '#include "game/race_loop/race_loop.h"\n',
    'game/race_loop/race_loop.h': '#include "game/presentation/hud.h"\n',
    'game/presentation/hud.h': '#include "game/race/race_frame.h"\n',
    'game/race/race_frame.h': '#include "engine/ZtLib.h"\n#include "game/base/frame_pacing.h"\n',
    'game/base/frame_pacing.h': '#include <cstdint>\n',
}

# Each case adds one file (or replaces one) and names the words its line must carry.
INJECTED = [
    ('engine folder uses a family outside its row', 'engine/math/matrix.cpp', '#include "platform/d3d9/d3d9.h"\n',
     'engine/math may not use the platform family of platform/d3d9/d3d9.h'),
    ('engine includes a family\'s private header', 'engine/device/present.cpp',
     '#include "platform/window/internal.h"\n', 'private header platform/window/internal.h'),
    ('engine includes a header made for other families', 'engine/device/present.cpp',
     '#include "platform/window/sdl_window.h"\n', 'private header platform/window/sdl_window.h'),
    ('engine includes a folder above it', 'engine/math/rect.h', '#include "engine/device/direct3d.h"\n',
     'engine/math may not include engine/device/direct3d.h'),
    ('engine includes a library header of another folder', 'engine/math/rect.h', '#include <png.h>\n',
     'engine/math may not include the system header <png.h>'),
    ('family includes another family\'s private header', 'platform/gdi/dib.cpp',
     '#include "platform/window/internal.h"\n', 'another family\'s private header platform/window/internal.h'),
    ('family includes a shared header not made for it', 'platform/gdi/dib.cpp',
     '#include "platform/window/sdl_window.h"\n', 'platform/gdi is not among the users of platform/window/sdl_window.h'),
    ('family includes a family it does not build on', 'platform/kernel/files.cpp',
     '#include "platform/window/window.h"\n', 'platform/kernel may not include platform/window/window.h'),
    ('family includes engine code', 'platform/window/messages.cpp', '#include "engine/base/memory.h"\n',
     'the platform includes code above it'),
    ('game folder includes one above it', 'game/race/drivetrain.cpp', '#include "game/presentation/hud.h"\n',
     'game/race may not include game/presentation/hud.h'),
    ('game folder includes a sibling above it', 'game/presentation/sounds.cpp', '#include "game/menus/menu_frame.h"\n',
     'game/presentation may not include game/menus/menu_frame.h'),
    ('game includes engine internals', 'game/race/course.cpp', '#include "engine/device/direct3d.h"\n',
     'game/race may not include engine/device/direct3d.h'),
    ('game folder reaches a platform header not in its row', 'game/menus/title.cpp',
     '#include "platform/kernel/kernel.h"\n', 'game/menus may not include platform/kernel/kernel.h'),
    ('folder missing from the tables', 'game/replay/replay.cpp', '#include "game/base/frame_pacing.h"\n',
     'game/replay/replay.cpp: folder not in the table'),
]


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, '--root', root], capture_output=True, text=True, check=False)
        return done.returncode, done.stdout


class CheckIncludesTest(unittest.TestCase):
    def test_a_tree_that_keeps_the_rules_passes(self):
        code, out = run_check(CLEAN)
        self.assertEqual((code, out), (0, 'include edges: ok\n'))

    def test_each_injected_edge_fails_the_check(self):
        for name, path, text, words in INJECTED:
            with self.subTest(name):
                code, out = run_check({**CLEAN, path: text})
                self.assertEqual(code, 1)
                lines = out.splitlines()
                self.assertEqual(len(lines), 1, out)
                self.assertIn(path, lines[0])
                self.assertIn(words, lines[0])


if __name__ == '__main__':
    unittest.main()
