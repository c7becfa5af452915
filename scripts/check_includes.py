#!/usr/bin/env python3
"""Checks the include edges of the source tree against the folder tables.

Dependencies point down: the platform stand-in, then the engine's foundation,
then the subsystems, then engine start and end, then the game. Each folder
below may include its own files and those of the folders it lists; engine
code reaches the operating system only through platform/, and each engine
folder names the platform families it uses, so the system and library
headers it may include are listed per folder too. Between the families a
family's own headers stay its own: one that another family needs is made for
it and names its users. The game's folders form one chain, each including
only the folders below it. docs/architecture.md shows the same tables.

Exit status 1 and one line per forbidden edge when the tree breaks a rule.
`--root DIR` checks another tree (the check's own tests use small ones).
"""
import os
import re
import sys

import tree_report

# Project folders each engine folder may include (besides itself).
ENGINE = {
    'engine/math': ['engine/base'],
    'engine/base': [],
    'engine/files': ['engine/base'],
    'engine/window': ['engine/base', 'engine/files'],
    'engine/input': ['engine/base', 'engine/files', 'engine/window'],
    'engine/network': ['engine/base', 'engine/files', 'engine/window'],
    'engine/image': ['engine/base', 'engine/files', 'engine/math'],
    'engine/raster': ['engine/base', 'engine/math', 'engine/image'],
    'engine/device': ['engine/base', 'engine/files', 'engine/window', 'engine/math', 'engine/image', 'engine/raster'],
    'engine/graphics': ['engine/base', 'engine/files', 'engine/window', 'engine/math', 'engine/image',
                        'engine/raster', 'engine/device'],
    'engine/model': ['engine/base', 'engine/files', 'engine/window', 'engine/math', 'engine/image', 'engine/raster',
                     'engine/device', 'engine/graphics'],
    'engine/model_import': ['engine/base', 'engine/files', 'engine/window', 'engine/math', 'engine/image',
                            'engine/raster', 'engine/device', 'engine/graphics', 'engine/model'],
    'engine/sound': ['engine/base', 'engine/files', 'engine/window', 'engine/math', 'engine/image', 'engine/raster',
                     'engine/device', 'engine/graphics'],
    'engine/movie': ['engine/base', 'engine/files', 'engine/window', 'engine/math', 'engine/image', 'engine/raster',
                     'engine/device', 'engine/graphics', 'engine/sound'],
    'engine/start': ['engine'],
    # The public header gathers the folders' public headers.
    'engine': ['engine'],
}

# Platform families whose public headers each engine folder may include.
# "registry" is platform/platform_families.h, which registers every family.
ENGINE_FAMILIES = {
    'engine/math': ['kernel'],
    # The engine's state block holds the main window's handles.
    'engine/base': ['kernel', 'window'],
    'engine/files': ['kernel'],
    'engine/window': ['kernel', 'window'],
    'engine/input': ['kernel', 'window', 'input', 'ime'],
    # The socket messages come to a hidden window of the network's own.
    'engine/network': ['kernel', 'window', 'winsock'],
    # Images convert to and from device-independent bitmaps and draw them
    # through GDI; the window family deletes GDI objects.
    'engine/image': ['kernel', 'window', 'gdi'],
    'engine/raster': ['kernel'],
    'engine/device': ['kernel', 'window', 'gdi', 'ddraw', 'd3d9'],
    'engine/graphics': ['kernel', 'window', 'gdi', 'd3d9'],
    'engine/model': ['kernel', 'd3d9'],
    'engine/model_import': ['kernel'],
    # DirectSound cooperates with the desktop window.
    'engine/sound': ['kernel', 'window', 'com', 'dsound', 'acm', 'dshow', 'winmm'],
    'engine/movie': ['kernel', 'com', 'd3d9', 'dshow'],
    'engine/start': ['kernel', 'window', 'registry'],
    'engine': [],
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

# Platform families and the families whose public headers each may include.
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

# Headers of a family that only the family itself (and the tests) may use.
PLATFORM_PRIVATE = re.compile(r'^platform/[a-z0-9_]+/(internal\.h|.*knobs\.h)$')

# Headers a family made for other families, and the families that use them.
# Engine code may not include them.
PLATFORM_SHARED = {
    # The SDL window behind a handle, SDL's video start and its other events,
    # and SDL's keys as virtual keys.
    'platform/window/sdl_window.h': ['platform/d3d9', 'platform/input'],
    # Where the IME, WinSock and GDI families take part in the pump.
    'platform/window/family_hooks.h': ['platform/gdi', 'platform/ime', 'platform/winsock'],
    # Pictures shown in a window, and their capture.
    'platform/window/presenter.h': ['platform/gdi', 'platform/d3d9'],
    # The Direct3D knobs offer the window knobs (keys, the close button) to
    # the present hook's scripts.
    'platform/window/knobs.h': ['platform/d3d9'],
    'platform/ddraw/vblank.h': ['platform/d3d9'],
    'platform/dsound/family_hooks.h': ['platform/winmm'],
}

# The game reaches the engine only through its public interface. Its folders
# form one chain, top first; each may include its own files and those of the
# folders below it.
GAME_CHAIN = ['game', 'game/startup', 'game/menus', 'game/race_loop', 'game/presentation', 'game/race', 'game/base']

# Headers outside game/ that each game folder may include. The system is
# reached, as a Windows program does, through the kernel family's public
# headers: the program's entry types, the frame limiter's Sleep, the records
# file's atomic save and the system's text for why it failed.
GAME_OUTSIDE = {
    'game': ['engine/ZtLib.h'],
    'game/startup': ['engine/ZtLib.h', 'platform/kernel/kernel.h'],
    'game/menus': ['engine/ZtLib.h'],
    'game/race_loop': ['engine/ZtLib.h'],
    'game/presentation': ['engine/ZtLib.h'],
    'game/race': ['engine/ZtLib.h'],
    'game/base': ['engine/ZtLib.h', 'platform/kernel/kernel.h', 'platform/kernel/error_text.h'],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE = ('.cpp', '.h', '.hpp', '.cc')


def folder_of(path, folders):
    """The longest folder of the list that holds the file."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + '/'):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def covered(target, allowed):
    return any(target == a or target.startswith(a + '/') for a in allowed)


def is_standard(header):
    return '/' not in header and ('.' not in header or header in INTRINSICS)


def family_of(header):
    """The platform family a header belongs to ("registry" for the root's)."""
    parts = header.split('/')
    return parts[1] if len(parts) > 2 else 'registry'


def platform_edge(folder, header):
    """Why a platform file may not include another family's header, or None."""
    if header.startswith('engine/') or header.startswith('game/'):
        return f'the platform includes code above it ({header})'
    target = folder_of(os.path.dirname(header), PLATFORM) or 'platform'
    if target == folder or folder == 'platform':
        return None
    if header in PLATFORM_SHARED:
        if folder in PLATFORM_SHARED[header]:
            return None
        return f'{folder} is not among the users of {header}'
    if PLATFORM_PRIVATE.match(header):
        return f'{folder} includes another family\'s private header {header}'
    if not covered(target, PLATFORM[folder]):
        return f'{folder} may not include {header}'
    return None


def engine_edge(folder, header):
    """Why an engine file may not include a project header, or None."""
    if header.startswith('platform/'):
        if PLATFORM_PRIVATE.match(header) or header in PLATFORM_SHARED:
            return f'engine code includes the stand-in\'s private header {header}'
        if family_of(header) not in ENGINE_FAMILIES[folder]:
            return f'{folder} may not use the platform family of {header}'
        return None
    if not covered(header, [folder] + ENGINE[folder]):
        return f'{folder} may not include {header}'
    return None


def game_edge(folder, header):
    """Why a game file may not include a project header, or None."""
    if header.startswith('game/'):
        target = folder_of(os.path.dirname(header), GAME_CHAIN) or 'game'
        if GAME_CHAIN.index(target) < GAME_CHAIN.index(folder):
            return f'{folder} may not include {header} (the game\'s folders include only those below them)'
        return None
    if header not in GAME_OUTSIDE[folder]:
        return f'{folder} may not include {header}'
    return None


def check_file(root, path, errors):
    rel = os.path.relpath(path, root)
    parts = rel.split('/')
    top = parts[0]
    # A file's folder is the top folder's child that holds it (or the top
    # folder itself for the files directly in it).
    folder = '/'.join(parts[:2]) if len(parts) > 2 else top
    if top == 'engine':
        table, edge = ENGINE, engine_edge
    elif top == 'platform':
        table, edge = PLATFORM, platform_edge
    elif top == 'game':
        table, edge = GAME_CHAIN, game_edge
    else:
        return
    if folder not in table:
        errors.append(f'{rel}: folder not in the table (add it to scripts/check_includes.py and the architecture notes)')
        return
    with open(path, encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, header = m.groups()
            if kind == '"':
                why = edge(folder, header)
                if why:
                    errors.append(tree_report.at(rel, number, why))
            elif top != 'platform' and not is_standard(header):
                extra = ENGINE_SYSTEM.get(folder, []) if top == 'engine' else []
                if not any(header == e or (e.endswith('/') and header.startswith(e)) for e in extra):
                    errors.append(tree_report.at(rel, number, f'{folder} may not include the system header <{header}>'))


def check_tree(root):
    errors = []
    for top in ('engine', 'platform', 'game'):
        for base, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE):
                    check_file(root, os.path.join(base, name), errors)
    return errors


def main(argv):
    errors = check_tree(tree_report.tree_root('Checks the include edges of the source tree.', argv))
    return tree_report.report(errors, 'forbidden include edge(s)', 'include edges: ok')


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
