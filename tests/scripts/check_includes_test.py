#!/usr/bin/env python3
"""The include check against small trees: a tree that keeps every rule
passes, and each kind of forbidden edge injected into it fails the check
with a line naming the file and the rule; so do a tree missing a folder or
header the tables name, an architecture document whose include table is not
the one the check prints, and tables that contradict themselves. The tables'
include folders and platform libraries are the ones this tree's CMake files
give."""
import dataclasses
import os
import re
import subprocess
import sys
import tempfile
import unittest

from script_trees import SCRIPTS, run_on_tree, write_tree

import check_includes

CHECK = os.path.join(SCRIPTS, 'check_includes.py')
TREE = os.path.dirname(SCRIPTS)

# The include table as the command prints it, the oracle for the document.
TABLE = subprocess.run([sys.executable, CHECK, '--table'], capture_output=True, text=True, check=True).stdout
DOCS = 'docs/architecture.md'
DOCS_TEXT = '# Architecture\n\nThe folders.\n\n' + TABLE + '\nThe rest.\n'
TABLE_LINE = 5  # the document's line of the table's begin mark

# Every folder and header the tables name, each folder with a file of its
# own, and the architecture document.
SKELETON = {**{(path + '/README' if is_folder else path): '' for path, is_folder, _ in check_includes.named_paths()},
            DOCS: DOCS_TEXT}

# A tree whose every edge is allowed: each layer, what a layer's lower
# layers build on, public and shared headers used by the families named for
# them, the public header gathering the _api.h headers, the game's chain
# downwards.
CLEAN = {
    **SKELETON,
    'platform/kernel/kernel.h': '#include <cstdint>\n',
    'platform/kernel/files.cpp': '#include "platform/kernel/kernel.h"\n#include <sys/stat.h>\n#include <unistd.h>\n',
    'platform/dsound/dsound.h': '#include "platform/window/window.h"\n#include "platform/kernel/wave_format.h"\n',
    'platform/dsound/output.cpp': '#include <SDL2/SDL.h>\n#include "platform/kernel/clock.h"\n',
    'platform/window/window.h': '#include "platform/kernel/kernel.h"\n',
    'platform/window/internal.h': '#include "platform/window/window.h"\n',
    'platform/window/sdl_window.h': '#include <SDL2/SDL.h>\n',
    'platform/window/windows.cpp': '#include "platform/window/internal.h"\n#include "platform/kernel/codepage.h"\n',
    'platform/d3d9/d3d9.h': '#include "platform/window/window.h"\n',
    'platform/d3d9/gl_state.h': '#include <epoxy/gl.h>\n',
    'platform/d3d9/runtime.cpp': '#include "platform/d3d9/d3d9.h"\n#include "platform/window/sdl_window.h"\n'
                                 '#include "platform/d3d9/gl_state.h"\n#include "platform/kernel/clock.h"\n'
                                 '#include "platform/ddraw/vblank.h"\n',
    'platform/gdi/gdi.h': '#include "platform/window/window.h"\n',
    'platform/gdi/font.cpp': '#include <ft2build.h>\n#include FT_FREETYPE_H  // FreeType\'s name for it\n',
    'platform/platform_families.cpp': '#include "platform/d3d9/d3d9.h"\n#include "platform/d3d9/gl_state.h"\n',
    'engine/base/memory.h': '#include <cstdint>\n#include "platform/kernel/kernel.h"\n',
    'engine/math/matrix.h': '#include "engine/base/memory.h"\n',
    'engine/math/math_api.h': '',
    'engine/files/stream.h': '#include "engine/base/memory.h"\n',
    'engine/device/device_api.h': '#include <cstdint>\n#include "engine/math/math_api.h"\n',
    'engine/device/direct3d.h': '#include "engine/device/device_api.h"\n#include "engine/math/matrix.h"\n'
                                '#include "platform/d3d9/d3d9.h"\n#include "platform/d3d9/shader_code.h"\n',
    'engine/image/png.cpp': '#include <png.h>\n#include "platform/gdi/gdi.h"\n',
    'engine/raster/span.cpp': '#include "engine/files/stream.h"\n',
    'engine/raster/edge.cpp': '#include "../math/matrix.h"\n#include "./span.h"\n',
    'engine/graphics/graphics_core.h': '#include "engine/device/device_api.h"\n',
    'engine/ZtLib.h': '#include "engine/device/device_api.h"\n#include "engine/math/math_api.h"\n',
    'game/vantorel_main.h': '',
    'game/vantorel_main.cpp': '#include "game/vantorel_main.h"\n#include "game/startup/program_entry.h"\n',
    'game/startup/program_entry.h': '#include "platform/kernel/kernel.h"\n#include "game/menus/menu_frame.h"\n',
    'game/menus/menu_frame.h': '#include "game/race_loop/race_loop.h"\n',
    'game/race_loop/race_loop.h': '#include "game/presentation/hud.h"\n',
    'game/presentation/hud.h': '#include "game/race/race_frame.h"\n',
    'game/race/race_frame.h': '#include "engine/ZtLib.h"\n#include "game/base/frame_pacing.h"\n',
    'game/base/frame_pacing.h': '#include <cstdint>\n#include "platform/kernel/error_text.h"\n',
}

# Each case adds one file (or replaces one) whose first line is the edge, and
# names the one line the check prints for it after "<file>:1: ".
INJECTED = [
    ('engine folder uses a family outside its row', 'engine/math/matrix.cpp', '#include "platform/d3d9/d3d9.h"\n',
     'engine/math may not use the platform family of platform/d3d9/d3d9.h'),
    ('engine includes a family\'s private header', 'engine/device/present.cpp',
     '#include "platform/window/internal.h"\n',
     'engine code includes the stand-in\'s private header platform/window/internal.h'),
    ('engine includes a family header that is not public', 'engine/device/a.cpp',
     '#include "platform/d3d9/gl_state.h"\n',
     'engine code includes the stand-in\'s private header platform/d3d9/gl_state.h'),
    ('engine includes a header made for other families', 'engine/device/present.cpp',
     '#include "platform/window/sdl_window.h"\n',
     'engine code includes the stand-in\'s private header platform/window/sdl_window.h'),
    ('the engine\'s foundation uses the window family', 'engine/base/log.cpp', '#include "platform/window/window.h"\n',
     'engine/base may not use the platform family of platform/window/window.h'),
    ('engine includes a folder above it', 'engine/math/rect.h', '#include "engine/device/direct3d.h"\n',
     'engine/math may not include engine/device/direct3d.h'),
    ('engine includes a folder beside it', 'engine/image/decode.cpp', '#include "engine/window/main_window.h"\n',
     'engine/image may not include engine/window/main_window.h'),
    ('engine includes a library header of another folder', 'engine/math/rect.h', '#include <png.h>\n',
     'engine/math may not include the system header <png.h>'),
    ('engine folder with libraries of its own includes another', 'engine/image/sdl.cpp', '#include <SDL2/SDL.h>\n',
     'engine/image may not include the system header <SDL2/SDL.h>'),
    ('the public header includes an engine header other than an _api.h', 'engine/ZtLib.h',
     '#include "engine/device/direct3d.h"\n',
     'engine may not include engine/device/direct3d.h (the public header gathers only the _api.h headers)'),
    ('an _api.h header includes an engine header other than an _api.h', 'engine/device/device_api.h',
     '#include "engine/math/matrix.h"\n',
     'engine/device may not include engine/math/matrix.h (an _api.h header, which the game sees, includes only '
     '_api.h headers)'),
    ('an _api.h header includes a platform header', 'engine/device/device_api.h', '#include "platform/d3d9/d3d9.h"\n',
     'engine/device may not include platform/d3d9/d3d9.h (an _api.h header, which the game sees, includes only '
     '_api.h headers)'),
    ('family includes another family\'s private header', 'platform/gdi/dib.cpp',
     '#include "platform/window/internal.h"\n',
     'platform/gdi includes another family\'s private header platform/window/internal.h'),
    ('family includes a header of a family it builds on that is not public', 'platform/d3d9/draw.cpp',
     '#include "platform/ddraw/surface.h"\n',
     'platform/d3d9 includes another family\'s private header platform/ddraw/surface.h'),
    ('family includes a shared header not made for it', 'platform/gdi/dib.cpp',
     '#include "platform/window/sdl_window.h"\n', 'platform/gdi is not among the users of platform/window/sdl_window.h'),
    ('family includes a kernel header made for other families', 'platform/gdi/dib.cpp',
     '#include "platform/kernel/clock.h"\n', 'platform/gdi is not among the users of platform/kernel/clock.h'),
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
    ('the program\'s own file includes the engine', 'game/vantorel_main.cpp', '#include "engine/ZtLib.h"\n',
     'game may not include engine/ZtLib.h'),
    # The rows are the folders' real edges: one past them fails.
    ('the model includes the graphics layer beside it', 'engine/model/model_draw.cpp',
     '#include "engine/graphics/camera.h"\n', 'engine/model may not include engine/graphics/camera.h'),
    ('sound includes the device layer', 'engine/sound/sound_system.cpp', '#include "engine/device/device_core.h"\n',
     'engine/sound may not include engine/device/device_core.h'),
    ('the network includes the window folder', 'engine/network/network.cpp',
     '#include "engine/window/main_window.h"\n', 'engine/network may not include engine/window/main_window.h'),
    ('image uses the kernel family', 'engine/image/decode.cpp', '#include "platform/kernel/kernel.h"\n',
     'engine/image may not use the platform family of platform/kernel/kernel.h'),
    ('the model includes Bullet past its one header', 'engine/model/model_physics.cpp',
     '#include <LinearMath/btVector3.h>\n', 'engine/model may not include the system header <LinearMath/btVector3.h>'),
    # A library of the platform is private to the families whose rows name it.
    ('the kernel includes SDL', 'platform/kernel/modules.cpp', '#include <SDL2/SDL.h>\n',
     'platform/kernel may not include <SDL2/SDL.h> (SDL2 is private to window, ime, ddraw, d3d9, input, dsound)'),
    ('the kernel includes libepoxy', 'platform/kernel/modules.cpp', '#include <epoxy/gl.h>\n',
     'platform/kernel may not include <epoxy/gl.h> (libepoxy is private to window, d3d9)'),
    ('the registry includes SDL', 'platform/platform_families.cpp', '#include <SDL2/SDL.h>\n',
     'platform may not include <SDL2/SDL.h> (SDL2 is private to window, ime, ddraw, d3d9, input, dsound)'),
    ('a family with libraries of its own includes another', 'platform/d3d9/draw.cpp', '#include <X11/Xlib.h>\n',
     'platform/d3d9 may not include <X11/Xlib.h> (X11 is private to window)'),
    ('the window family includes FreeType', 'platform/window/text.cpp', '#include <ft2build.h>\n',
     'platform/window may not include <ft2build.h> (FreeType is private to gdi)'),
    ('the sound family includes libmpg123', 'platform/dsound/mixer.cpp', '#include <mpg123.h>\n',
     'platform/dsound may not include <mpg123.h> (libmpg123 is private to acm, dshow)'),
    ('SDL by its own folder\'s name, which the table does not list', 'platform/d3d9/draw.cpp', '#include <SDL.h>\n',
     'platform/d3d9 may not include the system header <SDL.h>'),
    ('family includes a library no row names', 'platform/d3d9/draw.cpp', '#include <GL/gl.h>\n',
     'platform/d3d9 may not include the system header <GL/gl.h>'),
    ('engine includes a header of the C library', 'engine/base/log.cpp', '#include <unistd.h>\n',
     'engine/base may not include the system header <unistd.h>'),
    # Whoever includes a header gets what it includes.
    ('a public header includes a header of the C library', 'platform/kernel/kernel.h', '#include <pthread.h>\n',
     'platform/kernel may not include <pthread.h> in a public header (every caller would get it)'),
    ('a public header includes a library its family uses', 'platform/d3d9/d3d9.h', '#include <epoxy/gl.h>\n',
     'platform/d3d9 may not include <epoxy/gl.h> in a public header (every caller would get it)'),
    ('a public header includes a private header of its family', 'platform/d3d9/d3d9.h',
     '#include "platform/d3d9/d3d9_window.h"\n',
     'platform/d3d9 may not include platform/d3d9/d3d9_window.h in a public header (every caller would get a header '
     'that is not public)'),
    ('a public header includes a header made for its family', 'platform/d3d9/d3d9.h',
     '#include "platform/window/sdl_window.h"\n',
     'platform/d3d9 may not include platform/window/sdl_window.h in a public header (every caller would get a header '
     'that is not public)'),
    ('the registry\'s public header includes a private header', 'platform/platform_families.h',
     '#include "platform/d3d9/gl_state.h"\n',
     'platform may not include platform/d3d9/gl_state.h in a public header (every caller would get a header that is '
     'not public)'),
    ('a header made for families includes a library one of them does not use', 'platform/window/presenter.h',
     '#include <SDL2/SDL.h>\n',
     'platform/window may not include <SDL2/SDL.h> in a header made for platform/gdi (SDL2 is private to window, ime, '
     'ddraw, d3d9, input, dsound)'),
    ('a header made for families includes a private header of its family', 'platform/window/sdl_window.h',
     '#include "platform/window/internal.h"\n',
     'platform/window may not include platform/window/internal.h in a header made for platform/d3d9, platform/input, '
     'which may not include it'),
    ('a header made for families includes one made for fewer', 'platform/window/presenter.h',
     '#include "platform/window/knobs.h"\n',
     'platform/window may not include platform/window/knobs.h in a header made for platform/gdi, which may not '
     'include it'),
    # An include is checked as the header it reaches.
    ('the registry includes engine code by a relative path', 'platform/platform_families.cpp',
     '#include "../engine/base/log.h"\n', 'the platform includes code above it (engine/base/log.h)'),
    ('family includes another family\'s private header by a relative path', 'platform/gdi/dib.cpp',
     '#include "../window/internal.h"\n',
     'platform/gdi includes another family\'s private header platform/window/internal.h'),
    ('the registry includes a header outside the platform', 'platform/platform_families.cpp',
     '#include "tools/archive_writer.h"\n', 'platform may not include tools/archive_writer.h'),
    ('family names engine code in angle brackets', 'platform/kernel/files.cpp', '#include <engine/base/memory.h>\n',
     'the platform includes code above it (engine/base/memory.h)'),
    ('family names a header by an absolute path', 'platform/kernel/files.cpp', '#include </src/engine/base/log.h>\n',
     'platform/kernel may not include /src/engine/base/log.h'),
    ('engine includes the next header of a name', 'engine/math/rect.h', '#include_next "engine/device/direct3d.h"\n',
     'engine/math may not include engine/device/direct3d.h'),
    ('engine includes through a macro', 'engine/graphics/font_handle.cpp', '#include FONT_HEADER\n',
     'engine/graphics may not include FONT_HEADER (an include through a macro, which the check cannot follow)'),
    ('family includes through FreeType\'s header macro outside GDI', 'platform/window/text.cpp',
     '#include FT_FREETYPE_H\n',
     'platform/window may not include FT_FREETYPE_H (an include through a macro, which the check cannot follow)'),
]

# An include is checked as the header the compiler reaches, however it is
# spelt: each spelling of the model's header below (in the tree, and one it
# lacks) from the model folder beside the graphics layer fails.
SPELLINGS = ['"engine/graphics/{h}"', '"engine/model/../graphics/{h}"', '"./../graphics/{h}"', '"../graphics/{h}"',
             '"../../engine/graphics/{h}"', '"engine/./graphics/{h}"', '<engine/graphics/{h}>',
             '<engine/model/../graphics/{h}>', '<./engine/graphics/{h}>']
INJECTED += [(f'the model includes the graphics layer as {spelling.format(h=header)}', 'engine/model/model_draw.cpp',
              f'#include {spelling.format(h=header)}\n', f'engine/model may not include engine/graphics/{header}')
             for spelling in SPELLINGS for header in ('graphics_core.h', 'camera.h')]

# The game's direction, top first, with a header of each folder in the clean
# tree: every folder including any folder above it fails.
GAME_DIRECTION = [('game', 'game/vantorel_main.h'), ('game/startup', 'game/startup/program_entry.h'),
                  ('game/menus', 'game/menus/menu_frame.h'), ('game/race_loop', 'game/race_loop/race_loop.h'),
                  ('game/presentation', 'game/presentation/hud.h'), ('game/race', 'game/race/race_frame.h'),
                  ('game/base', 'game/base/frame_pacing.h')]
INJECTED += [(f'{lower} includes {upper}', f'{lower}/injected.cpp', f'#include "{header}"\n',
              f'{lower} may not include {header} (the game\'s folders include only those below them)')
             for i, (upper, header) in enumerate(GAME_DIRECTION) for lower, _ in GAME_DIRECTION[i + 1:]]

PREFIX = 'scripts/check_includes.py: '


def run_check(files):
    return run_on_tree('check_includes.py', files)


def without(files, prefix):
    """The tree without the files under a path."""
    return {path: text for path, text in files.items() if path != prefix and not path.startswith(prefix + '/')}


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

    def test_a_row_naming_what_the_tree_lacks_fails(self):
        cases = [
            ('a family folder', without(CLEAN, 'platform/winmm'),
             'the row of platform/winmm names a folder that is not in the tree'),
            ('an engine folder', without(CLEAN, 'engine/network'),
             'the row of engine/network names a folder that is not in the tree'),
            ('a game folder', without(CLEAN, 'game/race_loop'),
             'the row of game/race_loop names a folder that is not in the tree'),
            ('a public header', without(CLEAN, 'platform/d3d9/shader_code.h'),
             'the row of platform/d3d9 names platform/d3d9/shader_code.h, which is not in the tree'),
            ('a header made for other families', without(CLEAN, 'platform/ddraw/vblank.h'),
             'the row of platform/ddraw names platform/ddraw/vblank.h, which is not in the tree'),
        ]
        for name, files, line in cases:
            with self.subTest(name):
                self.assertEqual(run_check(files), (1, PREFIX + line + '\n'))

    def test_the_documents_table_must_be_the_printed_one(self):
        table = TABLE.splitlines(keepends=True)
        sound = next(i for i, line in enumerate(table) if line.startswith('| `engine/sound`'))
        stale = ''.join(table[:sound] + table[sound + 1:])
        moved = DOCS_TEXT.replace(TABLE, '').replace('The rest.\n', 'The rest.\n\n' + TABLE)
        cases = [
            ('a row missing', DOCS_TEXT.replace(TABLE, stale),
             f'{DOCS}:{TABLE_LINE + sound}: the include table differs from the check\'s tables (print it with '
             'scripts/check_includes.py --table)'),
            ('no marks', DOCS_TEXT.replace(TABLE, ''),
             f'{DOCS}: no include table between <!-- include-table begin --> and <!-- include-table end --> '
             '(print it with scripts/check_includes.py --table)'),
        ]
        for name, text, line in cases:
            with self.subTest(name):
                self.assertEqual(run_check({**CLEAN, DOCS: text}), (1, line + '\n'))
        with self.subTest('the table elsewhere in the document'):
            self.assertEqual(run_check({**CLEAN, DOCS: moved}), (0, 'include edges: ok\n'))

    def test_tables_that_contradict_themselves_fail(self):
        layers, families = check_includes.ENGINE_LAYERS, check_includes.FAMILIES

        def replaced(entries, name, **change):
            return [dataclasses.replace(e, **change) if e.name == name else e for e in entries]

        cases = [
            ('an engine folder builds on one above it', replaced(layers, 'raster', on=('math', 'device')), families,
             'the row of engine/raster builds on engine/device, which is not below it'),
            ('a family builds on one above it', layers, replaced(families, 'com', on=('kernel', 'dsound')),
             'the row of platform/com builds on platform/dsound, which is not below it'),
            ('an engine folder names a family not in the table',
             replaced(layers, 'sound', families=('kernel', 'fonts')), families, 'the row of engine/sound names the platform family fonts, which is not in the table'),
            ('a header made for a family that does not build on its owner', layers,
             replaced(families, 'ddraw', shared={'vblank.h': ('d3d9', 'acm')}),
             'platform/ddraw/vblank.h is made for platform/acm, which does not build on its family'),
            ('a header both public and made for some families', layers,
             replaced(families, 'ddraw', public=('ddraw.h', 'vblank.h')),
             'platform/ddraw/vblank.h is both public and made for some families'),
            ('a family names a library not in the table', layers,
             replaced(families, 'dsound', libraries=('SDL2', 'PulseAudio')),
             'the row of platform/dsound names the library PulseAudio, which is not in the table'),
            ('a library no family uses', layers, replaced(families, 'winmm', libraries=()),
             'the library FluidSynth is in no family\'s row'),
        ]
        self.assertEqual(check_includes.table_faults(layers, families), [])
        for name, engine, platform, line in cases:
            with self.subTest(name):
                self.assertEqual(check_includes.table_faults(engine, platform), [PREFIX + line])
        with self.subTest('the game may include a header its family does not make public'):
            game = {**check_includes.GAME_PLATFORM, 'game/base': ['platform/kernel/path.h']}
            self.assertEqual(check_includes.table_faults(layers, families, game),
                             [PREFIX + 'the row of game/base names platform/kernel/path.h, which is not a public header'])



def cmake_calls(command, folders):
    """(CMake file, the arguments) of each call of a command in the CMake
    files of this tree's folders (the root's own CMakeLists.txt for '')."""
    calls = []
    for folder in folders:
        top = os.path.join(TREE, folder)
        for base, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                if name == 'CMakeLists.txt' or name.endswith('.cmake'):
                    path = os.path.join(base, name)
                    with open(path, encoding='utf-8') as f:
                        text = re.sub(r'#[^\n]*', '', f.read())
                    calls += [(path, m.group(1).split()) for m in re.finditer(rf'\b{command}\(([^)]*)\)', text)]
            if not folder:
                break
    return calls


class TablesFollowCMakeTest(unittest.TestCase):
    """The check resolves includes and keeps libraries private from its own
    tables, which must say what the build does."""

    def test_the_include_folders_are_the_ones_the_build_gives(self):
        # The folders of every target that compiles the checked code or
        # makes a unity source of it.
        found = set()
        for path, args in (cmake_calls('target_include_directories', ['', 'cmake', 'engine', 'platform', 'game'])
                           + cmake_calls('include_directories', ['', 'cmake', 'engine', 'platform', 'game'])):
            for arg in args[1:]:
                if arg in ('PUBLIC', 'PRIVATE', 'INTERFACE', 'SYSTEM', 'BEFORE', 'AFTER'):
                    continue
                here = os.path.relpath(os.path.dirname(path), TREE)
                folder = (arg.replace('${PROJECT_SOURCE_DIR}', '.').replace('${CMAKE_SOURCE_DIR}', '.')
                          .replace('${CMAKE_CURRENT_SOURCE_DIR}', here))
                self.assertFalse('$' in folder or os.path.isabs(folder), f'{path}: {arg}')
                found.add(os.path.normpath(folder))
        self.assertEqual(found, {os.path.normpath(f or '.') for f in check_includes.INCLUDE_FOLDERS})

    def test_each_family_links_the_libraries_its_row_names(self):
        by_target = {lib.cmake: lib.name for lib in check_includes.LIBRARIES}
        linked = {}
        for path, args in cmake_calls('zt_platform_family', ['platform']):
            links = [a for a in args[1:] if a not in ('PUBLIC', 'PRIVATE') and not a.endswith(('.cpp', '.h'))]
            unknown = [a for a in links
                       if a not in by_target and not a.startswith('zt_plat_') and a != 'Threads::Threads']
            self.assertEqual(unknown, [], f'{path}: the family {args[0]} links a library the table lacks')
            linked[args[0]] = sorted(by_target[a] for a in links if a in by_target)
        self.assertEqual(linked, {f.name: sorted(f.libraries) for f in check_includes.FAMILIES})
        registry = [args for _, args in cmake_calls('target_link_libraries', ['platform']) if args[0] == 'zt_platform']
        self.assertEqual([a for args in registry for a in args[1:] if a in by_target], [])


if __name__ == '__main__':
    unittest.main()
