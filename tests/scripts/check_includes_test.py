#!/usr/bin/env python3
"""The include check against small trees: a tree that keeps every rule
passes, and each kind of forbidden edge injected into it fails the check
with a line naming the file and the rule."""
import os
import subprocess
import sys
import tempfile
import unittest

from script_trees import SCRIPTS, run_on_tree, write_tree

CHECK = os.path.join(SCRIPTS, 'check_includes.py')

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
    'game/vantorel_main.h': '',
    'game/vantorel_main.cpp': '#include "game/vantorel_main.h"\n#include "game/startup/program_entry.h"\n',
    'game/startup/program_entry.h': '#include "platform/kernel/kernel.h"\n#include "game/menus/menu_frame.h"\n',
    'game/menus/menu_frame.h': '#include "game/race_loop/race_loop.h"\n',
    'game/race_loop/race_loop.h': '#include "game/presentation/hud.h"\n',
    'game/presentation/hud.h': '#include "game/race/race_frame.h"\n',
    'game/race/race_frame.h': '#include "engine/ZtLib.h"\n#include "game/base/frame_pacing.h"\n',
    'game/base/frame_pacing.h': '#include <cstdint>\n',
}

# Each case adds one file (or replaces one) whose first line is the edge, and
# names the one line the check prints for it after "<file>:1: ".
INJECTED = [
    ('engine folder uses a family outside its row', 'engine/math/matrix.cpp', '#include "platform/d3d9/d3d9.h"\n',
     'engine/math may not use the platform family of platform/d3d9/d3d9.h'),
    ('engine includes a family\'s private header', 'engine/device/present.cpp',
     '#include "platform/window/internal.h"\n',
     'engine code includes the stand-in\'s private header platform/window/internal.h'),
    ('engine includes a header made for other families', 'engine/device/present.cpp',
     '#include "platform/window/sdl_window.h"\n',
     'engine code includes the stand-in\'s private header platform/window/sdl_window.h'),
    ('engine includes a folder above it', 'engine/math/rect.h', '#include "engine/device/direct3d.h"\n',
     'engine/math may not include engine/device/direct3d.h'),
    ('engine includes a library header of another folder', 'engine/math/rect.h', '#include <png.h>\n',
     'engine/math may not include the system header <png.h>'),
    ('engine folder with libraries of its own includes another', 'engine/image/sdl.cpp', '#include <SDL2/SDL.h>\n',
     'engine/image may not include the system header <SDL2/SDL.h>'),
    ('family includes another family\'s private header', 'platform/gdi/dib.cpp',
     '#include "platform/window/internal.h"\n',
     'platform/gdi includes another family\'s private header platform/window/internal.h'),
    ('family includes a shared header not made for it', 'platform/gdi/dib.cpp',
     '#include "platform/window/sdl_window.h"\n', 'platform/gdi is not among the users of platform/window/sdl_window.h'),
    ('family includes a family it does not build on', 'platform/kernel/files.cpp',
     '#include "platform/window/window.h"\n', 'platform/kernel may not include platform/window/window.h'),
    ('family includes engine code', 'platform/window/messages.cpp', '#include "engine/base/memory.h"\n',
     'the platform includes code above it (engine/base/memory.h)'),
    ('family includes game code', 'platform/kernel/files.cpp', '#include "game/base/frame_pacing.h"\n',
     'the platform includes code above it (game/base/frame_pacing.h)'),
    ('engine folder includes game code', 'engine/device/present.cpp', '#include "game/race/race_frame.h"\n',
     'engine/device may not include game/race/race_frame.h'),
    ('the public header includes game code', 'engine/ZtLib.h', '#include "game/base/frame_pacing.h"\n',
     'engine may not include game/base/frame_pacing.h'),
    ('game includes engine internals', 'game/race/course.cpp', '#include "engine/device/direct3d.h"\n',
     'game/race may not include engine/device/direct3d.h'),
    ('game folder reaches a platform header not in its row', 'game/menus/title.cpp',
     '#include "platform/kernel/kernel.h"\n', 'game/menus may not include platform/kernel/kernel.h'),
    ('game includes a library header', 'game/race/course.cpp', '#include <SDL2/SDL.h>\n',
     'game/race may not include the system header <SDL2/SDL.h>'),
]

# The game's direction, top first, with a header of each folder in the clean
# tree: every folder including any folder above it fails.
GAME_DIRECTION = [('game', 'game/vantorel_main.h'), ('game/startup', 'game/startup/program_entry.h'),
                  ('game/menus', 'game/menus/menu_frame.h'), ('game/race_loop', 'game/race_loop/race_loop.h'),
                  ('game/presentation', 'game/presentation/hud.h'), ('game/race', 'game/race/race_frame.h'),
                  ('game/base', 'game/base/frame_pacing.h')]
INJECTED += [(f'{lower} includes {upper}', f'{lower}/injected.cpp', f'#include "{header}"\n',
              f'{lower} may not include {header} (the game\'s folders include only those below them)')
             for i, (upper, header) in enumerate(GAME_DIRECTION) for lower, _ in GAME_DIRECTION[i + 1:]]


def run_check(files):
    return run_on_tree('check_includes.py', files)


class CheckIncludesTest(unittest.TestCase):
    def test_a_tree_that_keeps_the_rules_passes(self):
        code, out = run_check(CLEAN)
        self.assertEqual((code, out), (0, 'include edges: ok\n'))

    def test_the_command_fails_with_one_line_per_edge(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**CLEAN, 'engine/math/rect.h': '#include "engine/device/direct3d.h"\n#include <png.h>\n'})
            done = subprocess.run([sys.executable, CHECK, '--root', root], capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout.splitlines(), ['engine/math/rect.h:1: engine/math may not include engine/device/direct3d.h',
                                                    'engine/math/rect.h:2: engine/math may not include the system header <png.h>'])
        self.assertEqual(done.stderr, '2 forbidden include edge(s)\n')

    def test_each_injected_edge_fails_the_check(self):
        for name, path, text, line in INJECTED:
            with self.subTest(name):
                code, out = run_check({**CLEAN, path: text})
                self.assertEqual(code, 1)
                lines = out.splitlines()
                self.assertEqual(lines, [f'{path}:1: {line}'])

    def test_a_folder_missing_from_the_tables_fails(self):
        code, out = run_check({**CLEAN, 'game/replay/replay.cpp': '#include "game/base/frame_pacing.h"\n'})
        self.assertEqual((code, out), (1, 'game/replay/replay.cpp: folder not in the table (add it to '
                                          'scripts/check_includes.py and the architecture notes)\n'))


if __name__ == '__main__':
    unittest.main()
