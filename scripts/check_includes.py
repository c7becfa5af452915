#!/usr/bin/env python3
"""Checks the include edges of the source tree against the folder tables.

Dependencies point down: the platform stand-in, then the engine's foundation,
then the subsystems, then engine start and end, then the game. The engine's
folders and the platform's families are each one list, bottom first, in
which every entry names the entries below it that it builds on directly; a
folder may include its own files, those it builds on and all that those
build on (what a header it includes brings along anyway). Engine code
reaches the operating system only through platform/, and each engine folder
names the platform families it uses, so the system and library headers it
may include are listed per folder too.

A family shows the rest of the tree only its public headers; a header it
made for some other families names them; every other header is private to
it, whoever includes it. The public header engine/ZtLib.h gathers only the
folders' `_api.h` headers, which include only each other, so the game sees
nothing else of the engine. The game's folders form one chain, each
including only the folders below it.

An include is checked as the header it reaches: a quoted path with . or ..
parts from the including file's folder, a tree path in angle brackets like
a quoted one. An include through a macro names a header the check cannot
see and fails, except a library's names for its own headers, listed per
folder (FreeType's, in platform/gdi).

docs/architecture.md holds the tables as `--table` prints them, between its
include-table marks; the check fails when they differ, when a row names a
folder or header the tree does not have, or when the tables contradict
themselves (an entry building on one above it, a header made for a family
that does not build on its owner).

Exit status 1 and one line per finding when the tree breaks a rule.
`--root DIR` checks another tree (the check's own tests use small ones).
"""
import argparse
import dataclasses
import os
import re
import sys
import textwrap

import tree_report


@dataclasses.dataclass(frozen=True)
class Layer:
    """An engine folder, engine/<name>."""
    name: str
    # The folders it builds on directly, each earlier in the list.
    on: tuple = ()
    # The platform families whose public headers it may include.
    families: tuple = ()
    # The library headers it may include; one ending in / names a folder.
    libraries: tuple = ()


@dataclasses.dataclass(frozen=True)
class Family:
    """A platform family, platform/<name>."""
    name: str
    # The families it builds on directly, each earlier in the list.
    on: tuple = ()
    # The headers every user of the family may include.
    public: tuple = ()
    # Headers made for some other families: header -> those families.
    shared: dict = dataclasses.field(default_factory=dict)


# The engine's folders, bottom first.
ENGINE_LAYERS = [
    Layer('base', families=('kernel',)),
    Layer('math', on=('base',), families=('kernel',)),
    Layer('files', on=('base',), families=('kernel',)),
    Layer('window', on=('files',), families=('kernel', 'window')),
    Layer('input', on=('window',), families=('kernel', 'window', 'input', 'ime')),
    # The socket messages come to a hidden window of the network's own.
    Layer('network', on=('base',), families=('kernel', 'window', 'winsock')),
    # DirectSound cooperates with the desktop window.
    Layer('sound', on=('window',), families=('kernel', 'window', 'com', 'dsound', 'acm', 'dshow', 'winmm'),
          libraries=('vorbis/',)),
    # Images convert to and from device-independent bitmaps and draw them
    # through GDI; the window family deletes GDI objects.
    Layer('image', on=('files', 'math'), families=('window', 'gdi'), libraries=('png.h', 'jpeglib.h', 'jerror.h')),
    Layer('raster', on=('math', 'image'), families=('kernel',)),
    Layer('device', on=('window', 'raster'), families=('kernel', 'window', 'gdi', 'ddraw', 'd3d9')),
    Layer('graphics', on=('device',), families=('kernel', 'window', 'gdi', 'd3d9')),
    # Beside the graphics layer, not on it: the model's texture graphs and
    # its draw's camera and mask come through hooks engine start fills.
    Layer('model', on=('device',), families=('kernel', 'd3d9'), libraries=('btBulletDynamicsCommon.h',)),
    Layer('model_import', on=('model',), families=('kernel',)),
    Layer('movie', on=('graphics', 'sound'), families=('kernel', 'com', 'd3d9', 'dshow'),
          libraries=('ogg/', 'theora/')),
    # Engine start and end: every folder. "registry" is
    # platform/platform_families.h, which registers every family.
    Layer('start', on=('input', 'network', 'model_import', 'movie'), families=('kernel', 'window', 'registry')),
]

# The files directly in engine/: the public header, which gathers each
# folder's public header <folder>/<folder>_api.h.
ENGINE_ROOT = 'engine'
API_HEADER = re.compile(r'^engine/[a-z0-9_]+/[a-z0-9_]+_api\.h$')

# The platform's families, bottom first.
FAMILIES = [
    Family('kernel', public=('kernel.h', 'sysinfo.h', 'error_text.h'),
           shared={
               # The one monotonic clock every clock of the stand-in reads.
               'clock.h': ('ddraw', 'd3d9', 'dsound'),
               # cp932 for the families that convert names and texts.
               'codepage.h': ('window', 'ime', 'input', 'dsound'),
               # The wave format header of the sound families.
               'wave_format.h': ('dsound', 'acm', 'dshow'),
           }),
    Family('com', on=('kernel',), public=('com.h',),
           shared={
               # Reference counting for the objects the families hand out.
               'com_object.h': ('input', 'dsound', 'dshow'),
           }),
    Family('window', on=('kernel',), public=('window.h',),
           shared={
               # The SDL window behind a handle, SDL's video start and its
               # other events, and SDL's keys as virtual keys.
               'sdl_window.h': ('d3d9', 'input'),
               # Where the IME, WinSock and GDI families take part in the pump.
               'family_hooks.h': ('gdi', 'ime', 'winsock'),
               # Pictures shown in a window, and their capture.
               'presenter.h': ('gdi', 'd3d9'),
               # The Direct3D knobs offer the window knobs (keys, the close
               # button) to the present hook's scripts.
               'knobs.h': ('d3d9',),
           }),
    Family('gdi', on=('window',), public=('gdi.h',)),
    Family('ime', on=('window',), public=('ime.h',)),
    Family('winsock', on=('window',), public=('winsock.h',)),
    Family('ddraw', on=('com', 'window'), public=('ddraw.h',), shared={'vblank.h': ('d3d9',)}),
    # The engine builds its shaders in the stand-in's shader container.
    Family('d3d9', on=('ddraw',), public=('d3d9.h', 'shader_code.h')),
    Family('input', on=('com', 'window'), public=('input.h',)),
    Family('dsound', on=('com', 'window'), public=('dsound.h',), shared={'family_hooks.h': ('winmm',)}),
    # DirectShow's MPEG audio filter sets up libmpg123 as the family's
    # decoder does, so that both give the same PCM.
    Family('acm', on=('kernel',), public=('acm.h',), shared={'mpeg_feed.h': ('dshow',)}),
    # The filter base classes and the memory source and sample grabber kits
    # are for a program's own filters too.
    Family('dshow', on=('gdi', 'dsound', 'acm'),
           public=('dshow.h', 'base_filter.h', 'mem_reader.h', 'sample_grabber.h')),
    Family('winmm', on=('dsound',), public=('winmm.h',)),
]

# The files directly in platform/: the registry of every family, which may
# include any family's headers.
PLATFORM_ROOT = 'platform'
REGISTRY = 'registry'
REGISTRY_PUBLIC = ('platform_families.h',)

# The game reaches the engine only through its public interface. Its folders
# form one chain, top first; each may include its own files and those of the
# folders below it.
GAME_CHAIN = ['game', 'game/startup', 'game/menus', 'game/race_loop', 'game/presentation', 'game/race', 'game/base']
GAME_INTERFACE = 'engine/ZtLib.h'
# The folders that call the engine; the program's own file only hands over
# to the start-up's WinMain.
GAME_ENGINE = ['game/startup', 'game/menus', 'game/race_loop', 'game/presentation', 'game/race', 'game/base']
# The system is reached, as a Windows program does, through the kernel
# family's public headers: the program's entry types, the frame limiter's
# Sleep, the records file's atomic save and the system's text for why it
# failed.
GAME_PLATFORM = {
    'game/startup': ['platform/kernel/kernel.h'],
    'game/base': ['platform/kernel/kernel.h', 'platform/kernel/error_text.h'],
}

INTRINSICS = {'cpuid.h', 'x86intrin.h', 'emmintrin.h', 'immintrin.h', 'xmmintrin.h', 'smmintrin.h',
              'tmmintrin.h', 'pmmintrin.h'}

# An include directive, and one naming its header in brackets or quotes.
DIRECTIVE = re.compile(r'^\s*#\s*include(?:_next)?\b\s*(.*)')
INCLUDE = re.compile(r'^\s*#\s*include(?:_next)?\s*([<"])([^">]+)[">]')
# The folders of the tree whose headers the check follows; the tree's root
# is on every include path, so a header named in brackets from one of them
# is the tree's own.
TOPS = ('engine', 'platform', 'game')
# Includes through a macro name a header the check cannot see, and fail,
# except these: FreeType names its own headers by macros of <ft2build.h>.
HEADER_MACROS = {'platform/gdi': ('FT_FREETYPE_H', 'FT_OUTLINE_H', 'FT_SYNTHESIS_H', 'FT_TRUETYPE_TABLES_H')}
SOURCE = ('.cpp', '.h', '.hpp', '.cc')
SCRIPT = 'scripts/check_includes.py'
DOCS = 'docs/architecture.md'
TABLE_BEGIN = '<!-- include-table begin -->'
TABLE_END = '<!-- include-table end -->'


def engine_folder(name):
    return f'engine/{name}'


def family_folder(name):
    return f'platform/{name}'


def reach(entries):
    """Each entry's name -> the names below it that it may include: those it
    builds on and all that those may include, in list order. A name that is
    not below the entry is left out (table_faults reports it)."""
    order = {e.name: i for i, e in enumerate(entries)}
    result = {}
    for entry in entries:
        names = set()
        for below in entry.on:
            if below in result:
                names |= {below, *result[below]}
        result[entry.name] = sorted(names, key=order.get)
    return result


ENGINE_REACH = reach(ENGINE_LAYERS)
FAMILY_REACH = reach(FAMILIES)
FAMILY = {f.name: f for f in FAMILIES}

# The rows by folder, as the link-edge check reads them: the project folders
# each engine folder may include (besides itself), the platform families of
# each, and the families each family may include.
ENGINE = {engine_folder(layer.name): [engine_folder(n) for n in ENGINE_REACH[layer.name]] for layer in ENGINE_LAYERS}
ENGINE[ENGINE_ROOT] = [engine_folder(layer.name) for layer in ENGINE_LAYERS]
ENGINE_FAMILIES = {engine_folder(layer.name): list(layer.families) for layer in ENGINE_LAYERS}
ENGINE_FAMILIES[ENGINE_ROOT] = []
ENGINE_SYSTEM = {engine_folder(layer.name): list(layer.libraries) for layer in ENGINE_LAYERS if layer.libraries}
PLATFORM = {family_folder(f.name): [family_folder(n) for n in FAMILY_REACH[f.name]] for f in FAMILIES}
PLATFORM[PLATFORM_ROOT] = [PLATFORM_ROOT]
# Headers outside game/ that each game folder may include.
GAME_OUTSIDE = {folder: ([GAME_INTERFACE] if folder in GAME_ENGINE else []) + GAME_PLATFORM.get(folder, [])
                for folder in GAME_CHAIN}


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
    return parts[1] if len(parts) > 2 else REGISTRY


def is_public(header):
    """Whether a platform header is one its family shows the whole tree."""
    family = family_of(header)
    if family == REGISTRY:
        return header in (f'{PLATFORM_ROOT}/{h}' for h in REGISTRY_PUBLIC)
    return family in FAMILY and header in (f'{family_folder(family)}/{h}' for h in FAMILY[family].public)


def shared_users(header):
    """The families a platform header was made for, or None when it was made
    for none."""
    family = FAMILY.get(family_of(header))
    if family is None:
        return None
    for name, users in family.shared.items():
        if header == f'{family_folder(family.name)}/{name}':
            return [family_folder(u) for u in users]
    return None


def platform_edge(folder, header):
    """Why a platform file may not include another family's header, or None."""
    if header.startswith('engine/') or header.startswith('game/'):
        return f'the platform includes code above it ({header})'
    if folder == PLATFORM_ROOT:
        return None if header.startswith(PLATFORM_ROOT + '/') else f'{folder} may not include {header}'
    target = folder_of(os.path.dirname(header), PLATFORM) or PLATFORM_ROOT
    if target == folder:
        return None
    users = shared_users(header)
    if users is not None:
        if folder in users:
            return None
        return f'{folder} is not among the users of {header}'
    if not covered(target, PLATFORM[folder]):
        return f'{folder} may not include {header}'
    if not is_public(header):
        return f'{folder} includes another family\'s private header {header}'
    return None


def engine_edge(folder, path, header):
    """Why the engine file `path` of `folder` may not include a project
    header, or None."""
    if header.startswith('platform/'):
        family = family_of(header)
        if family != REGISTRY and family not in FAMILY:
            return f'{folder} may not use the platform family of {header}'
        if not is_public(header):
            return f'engine code includes the stand-in\'s private header {header}'
        if family not in ENGINE_FAMILIES[folder]:
            return f'{folder} may not use the platform family of {header}'
    elif not covered(header, [folder] + ENGINE[folder]):
        return f'{folder} may not include {header}'
    if API_HEADER.match(header):
        return None
    if folder == ENGINE_ROOT:
        return f'{folder} may not include {header} (the public header gathers only the _api.h headers)'
    if path.endswith('_api.h'):
        return (f'{folder} may not include {header} (an _api.h header, which the game sees, includes only _api.h '
                'headers)')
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


def tree_header(rel, kind, header):
    """The path from the tree's root of the header an include of the file
    `rel` names, or None for a system or library header. The compiler looks
    for a quoted header beside the including file first, so a quoted path
    with . or .. parts counts from the file's folder. A path that leaves the
    include folders (absolute, or up from the root) is kept as it is: no row
    allows it."""
    if kind == '"':
        if {'.', '..'} & set(header.split('/')):
            return os.path.normpath(os.path.join(os.path.dirname(rel), header))
        return header
    path = os.path.normpath(header)
    return path if path.split('/')[0] in TOPS + ('', '..') else None


def check_file(root, path, errors):
    rel = os.path.relpath(path, root)
    parts = rel.split('/')
    top = parts[0]
    # A file's folder is the top folder's child that holds it (or the top
    # folder itself for the files directly in it).
    folder = '/'.join(parts[:2]) if len(parts) > 2 else top
    if top == 'engine':
        table, edge = ENGINE, lambda f, h: engine_edge(f, rel, h)
    elif top == 'platform':
        table, edge = PLATFORM, platform_edge
    elif top == 'game':
        table, edge = GAME_CHAIN, game_edge
    else:
        return
    if folder not in table:
        errors.append(f'{rel}: folder not in the table (add it to {SCRIPT} and the architecture notes)')
        return
    with open(path, encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            directive = DIRECTIVE.match(line)
            if not directive:
                continue
            m = INCLUDE.match(line)
            if not m:
                named = re.split(r'//|/\*', directive.group(1))[0].strip()
                if named not in HEADER_MACROS.get(folder, ()):
                    errors.append(tree_report.at(rel, number, f'{folder} may not include {named} (an include through '
                                                              'a macro, which the check cannot follow)'))
                continue
            kind, header = m.groups()
            target = tree_header(rel, kind, header)
            if target is not None:
                why = edge(folder, target)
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


def order_faults(entries, folder):
    """Entries of a bottom-first list that build on one not below them."""
    faults = []
    seen = set()
    for entry in entries:
        for below in entry.on:
            if below not in seen:
                faults.append(f'the row of {folder(entry.name)} builds on {folder(below)}, which is not below it')
        seen.add(entry.name)
    return faults


def table_faults(layers=ENGINE_LAYERS, families=FAMILIES, game_platform=GAME_PLATFORM):
    """Where the tables (these engine folders, families and the game's
    platform headers) contradict themselves."""
    faults = order_faults(layers, engine_folder) + order_faults(families, family_folder)
    known = {f.name for f in families} | {REGISTRY}
    for layer in layers:
        for family in layer.families:
            if family not in known:
                faults.append(f'the row of {engine_folder(layer.name)} names the platform family {family}, '
                              'which is not in the table')
    below = reach(families)
    for family in families:
        for header, users in family.shared.items():
            for user in users:
                if family.name not in below.get(user, ()):
                    faults.append(f'{family_folder(family.name)}/{header} is made for {family_folder(user)}, '
                                  'which does not build on its family')
            if header in family.public:
                faults.append(f'{family_folder(family.name)}/{header} is both public and made for some families')
    for folder, headers in game_platform.items():
        for header in headers:
            if not is_public(header):
                faults.append(f'the row of {folder} names {header}, which is not a public header')
    return [f'{SCRIPT}: {fault}' for fault in faults]


def named_paths():
    """The folders and files the tables name, each with the folder row that
    names it: (path, is_folder, row)."""
    named = []
    for layer in ENGINE_LAYERS:
        named.append((engine_folder(layer.name), True, engine_folder(layer.name)))
    for family in FAMILIES:
        folder = family_folder(family.name)
        named.append((folder, True, folder))
        named += [(f'{folder}/{h}', False, folder) for h in list(family.public) + list(family.shared)]
    named += [(f'{PLATFORM_ROOT}/{h}', False, PLATFORM_ROOT) for h in REGISTRY_PUBLIC]
    named.append((GAME_INTERFACE, False, ENGINE_ROOT))
    for folder in GAME_CHAIN:
        named.append((folder, True, folder))
    return named


def missing_faults(root):
    """Rows naming a folder or header the tree does not have."""
    faults = []
    missing_folders = set()
    for path, is_folder, row in named_paths():
        if is_folder:
            if not os.path.isdir(os.path.join(root, path)):
                missing_folders.add(path)
                faults.append(f'the row of {row} names a folder that is not in the tree')
        elif row not in missing_folders and not os.path.isfile(os.path.join(root, path)):
            faults.append(f'the row of {row} names {path}, which is not in the tree')
    return [f'{SCRIPT}: {fault}' for fault in faults]


def names(items):
    return ', '.join(items)


def code(items):
    return ', '.join(f'`{i}`' for i in items)


def row(*cells):
    return '|' + '|'.join(f' {c} ' if c else ' ' for c in cells) + '|'


def table():
    """The include tables as docs/architecture.md shows them, marks
    included."""
    lines = [TABLE_BEGIN,
             f'Printed by `{SCRIPT} --table`, which fails when this block',
             'differs. A folder may include its own files, those it builds on and all',
             'that those build on; a platform family shows the rest of the tree only',
             'its public headers, and some families the headers it made for them.',
             *textwrap.wrap('An include through a macro fails (the check cannot see where it goes), except a '
                            'library\'s names for its own headers: '
                            + '; '.join(f'{code(m)} in `{folder}`' for folder, m in HEADER_MACROS.items()) + '.',
                            width=74),
             '',
             row('engine folder', 'builds on', 'may include', 'platform families', 'library headers'),
             '|---|---|---|---|---|']
    for layer in ENGINE_LAYERS:
        lines.append(row(f'`{engine_folder(layer.name)}`', names(layer.on), names(ENGINE_REACH[layer.name]),
                         names(layer.families), code(layer.libraries)))
    lines.append(row(f'`{GAME_INTERFACE}`', '', 'each folder\'s `<folder>_api.h`, which include only each other',
                     '', ''))
    lines += ['',
              row('platform family', 'builds on', 'may include', 'public headers', 'headers made for other families'),
              '|---|---|---|---|---|']
    for family in FAMILIES:
        shared = '; '.join(f'`{h}` for {names(users)}' for h, users in family.shared.items())
        lines.append(row(f'`{family_folder(family.name)}`', names(family.on), names(FAMILY_REACH[family.name]),
                         code(family.public), shared))
    lines.append(row(f'`{PLATFORM_ROOT}/` ({REGISTRY})', '', 'every family', code(REGISTRY_PUBLIC), ''))
    lines += ['',
              row('game folder', 'may include', 'outside `game/`'),
              '|---|---|---|']
    for i, folder in enumerate(GAME_CHAIN):
        below = [f[len('game/'):] for f in GAME_CHAIN[i + 1:]]
        shown = folder if '/' in folder else folder + '/'
        lines.append(row(f'`{shown}`', names(below), code(GAME_OUTSIDE[folder])))
    lines.append(TABLE_END)
    return '\n'.join(lines) + '\n'


def docs_faults(root):
    """Where the architecture document's include table differs from the
    tables."""
    path = os.path.join(root, DOCS)
    try:
        with open(path, encoding='utf-8') as f:
            text = f.read().splitlines()
    except OSError:
        text = []
    if TABLE_BEGIN not in text or TABLE_END not in text[text.index(TABLE_BEGIN):]:
        return [f'{DOCS}: no include table between {TABLE_BEGIN} and {TABLE_END} (print it with {SCRIPT} --table)']
    begin = text.index(TABLE_BEGIN)
    end = text.index(TABLE_END, begin)
    shown = text[begin:end + 1]
    wanted = table().splitlines()
    if shown == wanted:
        return []
    # Both end in the end mark, so they differ before either ends.
    first = next(i for i, (a, b) in enumerate(zip(shown, wanted)) if a != b)
    line = begin + 1 + first
    return [tree_report.at(DOCS, line, f'the include table differs from the check\'s tables (print it with '
                                       f'{SCRIPT} --table)')]


def main(argv):
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument('--table', action='store_true')
    options, rest = parser.parse_known_args(argv)
    if options.table:
        print(table(), end='')
        return 0
    root = tree_report.tree_root('Checks the include edges of the source tree (--table prints the architecture '
                                 'document\'s include table).', rest)
    errors = table_faults() + missing_faults(root) + check_tree(root) + docs_faults(root)
    return tree_report.report(errors, 'forbidden include edge(s)', 'include edges: ok')


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
