#!/usr/bin/env python3
"""Checks the include edges of the source tree against the folder table.

Dependencies point down: the platform stand-in, then the engine's foundation,
then the subsystems, then engine start and end, then the game. Each folder
below may include its own files and those of the folders it lists; engine
code reaches the operating system only through platform/, so the system and
library headers it may include are listed per folder too. docs/architecture.md
shows the same table.

Exit status 1 and one line per forbidden edge when the tree breaks a rule.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Project folders each folder may include (besides itself). "platform" means
# the families' public headers (see PLATFORM_PRIVATE).
ENGINE = {
    'engine/math': ['platform', 'engine/base'],
    'engine/base': ['platform'],
    'engine/files': ['platform', 'engine/base'],
    'engine/window': ['platform', 'engine/base', 'engine/files'],
    'engine/input': ['platform', 'engine/base', 'engine/files', 'engine/window'],
    'engine/network': ['platform', 'engine/base', 'engine/files', 'engine/window'],
    'engine/image': ['platform', 'engine/base', 'engine/files', 'engine/math'],
    'engine/raster': ['platform', 'engine/base', 'engine/math', 'engine/image'],
    'engine/device': ['platform', 'engine/base', 'engine/files', 'engine/window', 'engine/math', 'engine/image',
                      'engine/raster'],
    'engine/graphics': ['platform', 'engine/base', 'engine/files', 'engine/window', 'engine/math', 'engine/image',
                        'engine/raster', 'engine/device'],
    'engine/model': ['platform', 'engine/base', 'engine/files', 'engine/window', 'engine/math', 'engine/image',
                     'engine/raster', 'engine/device', 'engine/graphics'],
    'engine/model_import': ['platform', 'engine/base', 'engine/files', 'engine/window', 'engine/math',
                            'engine/image', 'engine/raster', 'engine/device', 'engine/graphics', 'engine/model'],
    'engine/sound': ['platform', 'engine/base', 'engine/files', 'engine/window', 'engine/math', 'engine/image',
                     'engine/raster', 'engine/device', 'engine/graphics'],
    'engine/movie': ['platform', 'engine/base', 'engine/files', 'engine/window', 'engine/math', 'engine/image',
                     'engine/raster', 'engine/device', 'engine/graphics', 'engine/sound'],
    'engine/start': ['platform', 'engine'],
    # The public header gathers the folders' public headers.
    'engine': ['engine'],
}

# Library headers each engine folder may include (prefixes); the C and C++
# standard headers and the compiler's intrinsic headers are open to all.
ENGINE_SYSTEM = {
    'engine/image': ['png.h', 'jpeglib.h', 'jerror.h'],
    'engine/sound': ['ogg/', 'vorbis/'],
    'engine/movie': ['ogg/', 'theora/'],
    'engine/model': ['btBulletDynamicsCommon.h', 'BulletCollision/', 'BulletDynamics/', 'LinearMath/'],
}

INTRINSICS = {'cpuid.h', 'x86intrin.h', 'emmintrin.h', 'immintrin.h', 'xmmintrin.h', 'smmintrin.h',
              'tmmintrin.h', 'pmmintrin.h'}

# Platform families and the families each may include.
PLATFORM = {
    'platform/kernel': [],
    'platform/com': ['platform/kernel'],
    'platform/window': ['platform/kernel'],
    'platform/gdi': ['platform/kernel', 'platform/window'],
    'platform/ime': ['platform/kernel', 'platform/window'],
    'platform/winsock': ['platform/kernel', 'platform/window'],
    'platform/ddraw': ['platform/kernel', 'platform/com', 'platform/window'],
    'platform/d3d9': ['platform/kernel', 'platform/com', 'platform/window', 'platform/ddraw'],
    'platform/input': ['platform/kernel', 'platform/com', 'platform/window'],
    'platform/dsound': ['platform/kernel', 'platform/com', 'platform/window'],
    'platform/fonts': ['platform/kernel', 'platform/window', 'platform/gdi'],
    'platform/acm': ['platform/kernel'],
    'platform/dshow': ['platform/kernel', 'platform/com', 'platform/window', 'platform/gdi', 'platform/dsound'],
    'platform/winmm': ['platform/kernel', 'platform/window', 'platform/dsound'],
    # The registry of every family.
    'platform': ['platform'],
}

# Headers of a family that only the family itself (and its tests) may use.
PLATFORM_PRIVATE = re.compile(r'^platform/[a-z0-9_]+/(internal\.h|sdl_window\.h|family_hooks\.h|.*knobs\.h)$')

# The game reaches the engine only through its public interface, and the
# system, as a Windows program does, through the kernel family's public
# headers (the frame limiter's Sleep, the records file's atomic save and the
# system's text for why it failed).
GAME = {'game': ['game', 'engine/ZtLib.h', 'platform/kernel/kernel.h', 'platform/kernel/error_text.h']}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE = ('.cpp', '.h', '.hpp', '.cc')


def folder_of(path, table):
    """The longest folder of the table that holds the file."""
    best = None
    for folder in table:
        if path == folder or path.startswith(folder + '/'):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def covered(target, allowed):
    return any(target == a or target.startswith(a + '/') for a in allowed)


def is_standard(header):
    return '/' not in header and ('.' not in header or header in INTRINSICS)


def check_file(path, errors):
    rel = os.path.relpath(path, ROOT)
    top = rel.split('/')[0]
    if top == 'engine':
        table = ENGINE
    elif top == 'platform':
        table = PLATFORM
    elif top == 'game':
        table = GAME
    else:
        return
    folder = folder_of(os.path.dirname(rel), table) or folder_of(rel, table)
    if folder is None:
        errors.append(f'{rel}: folder not in the table (add it to scripts/check_includes.py and the architecture notes)')
        return
    allowed = [folder] + table[folder]
    with open(path, encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, header = m.groups()
            where = f'{rel}:{number}'
            if kind == '"':
                if top == 'engine' and header.startswith('platform/'):
                    if PLATFORM_PRIVATE.match(header):
                        errors.append(f'{where}: engine code includes the stand-in\'s private header {header}')
                    continue
                if top == 'platform' and header.startswith('engine/'):
                    errors.append(f'{where}: the platform includes engine code ({header})')
                    continue
                if not covered(header, allowed):
                    errors.append(f'{where}: {folder} may not include {header}')
            elif top != 'platform' and not is_standard(header):
                extra = ENGINE_SYSTEM.get(folder, [])
                if not any(header == e or (e.endswith('/') and header.startswith(e)) for e in extra):
                    errors.append(f'{where}: {folder} may not include the system header <{header}>')


def main():
    errors = []
    for top in ('engine', 'platform', 'game'):
        for base, _, files in os.walk(os.path.join(ROOT, top)):
            for name in sorted(files):
                if name.endswith(SOURCE):
                    check_file(os.path.join(base, name), errors)
    for e in errors:
        print(e)
    if errors:
        print(f'{len(errors)} forbidden include edge(s)', file=sys.stderr)
        return 1
    print('include edges: ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
