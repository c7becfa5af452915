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

The platform stands on the C library, which every family may include, and
on libraries (SDL2, X11, ...), each listed with its headers; a family's
row names the libraries it uses, and no other code may include their
headers. Whoever includes a header gets what it includes: a family's public
header includes only standard and public headers, and a header made for
some families includes a library only when each of them uses it.

An include is checked as the header the compiler reaches: a quoted one
beside the including file first, then, like one in angle brackets, in the
include folders the build gives (the tree's root alone). A header none of
them holds is a system or library header, unless its path names a folder
of the tree (from the root, or from the including file's folder when it
starts with . or ..): the compiler would stop there, the check takes it as
written. An include through a macro names a header the check cannot see
and fails, except a library's names for its own headers (FreeType's), in
the families that use the library.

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
    # The libraries (of LIBRARIES) whose headers it may include.
    libraries: tuple = ()


@dataclasses.dataclass(frozen=True)
class Library:
    """A library the platform stands on, private to the families that name it."""
    name: str
    # Its headers; one ending in / names a folder.
    headers: tuple
    # The target the family links in platform/CMakeLists.txt.
    cmake: str
    # Its names for its own headers, which an include may use.
    macros: tuple = ()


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

# The libraries the platform stands on, each private to the families whose
# rows name it: the engine and the game see none of them.
LIBRARIES = [
    Library('SDL2', ('SDL2/',), 'PkgConfig::SDL2'),
    Library('X11', ('X11/',), 'PkgConfig::X11'),
    Library('libepoxy', ('epoxy/',), 'PkgConfig::EPOXY'),
    # FreeType names its headers by macros of <ft2build.h>.
    Library('FreeType', ('ft2build.h', 'freetype/'), 'PkgConfig::FREETYPE',
            macros=('FT_FREETYPE_H', 'FT_OUTLINE_H', 'FT_SYNTHESIS_H', 'FT_TRUETYPE_TABLES_H')),
    Library('fontconfig', ('fontconfig/',), 'PkgConfig::FONTCONFIG'),
    Library('FluidSynth', ('fluidsynth.h', 'fluidsynth/'), 'PkgConfig::FLUIDSYNTH'),
    Library('libmpg123', ('mpg123.h',), 'PkgConfig::MPG123'),
    Library('libgsm', ('gsm.h',), '${GSM_LIBRARY}'),
]

# The C library and the system calls under it, which the stand-in is made of:
# every family may include these headers (one ending in / names a folder).
# The engine and the game reach the system only through the platform.
C_LIBRARY = ('arpa/', 'netinet/', 'sys/', 'dirent.h', 'fcntl.h', 'glob.h', 'iconv.h', 'netdb.h', 'poll.h',
             'pthread.h', 'sched.h', 'signal.h', 'time.h', 'unistd.h')

# The platform's families, bottom first.
FAMILIES = [
    # The wave format is public: the sound families' public headers take it.
    Family('kernel', public=('kernel.h', 'sysinfo.h', 'error_text.h', 'wave_format.h'),
           shared={
               # The one monotonic clock every clock of the stand-in reads.
               'clock.h': ('ddraw', 'd3d9', 'dsound'),
               # cp932 for the families that convert names and texts.
               'codepage.h': ('window', 'ime', 'input', 'dsound'),
               # The quit signals, which the windows' message pump hands on.
               'quit_signals.h': ('window',),
           }),
    Family('com', on=('kernel',), public=('com.h',),
           shared={
               # Reference counting for the objects the families hand out.
               'com_object.h': ('input', 'dsound', 'dshow'),
           }),
    # Windows are SDL windows; the window manager's own calls go through X11,
    # and presented pictures through OpenGL.
    Family('window', on=('kernel',), public=('window.h',), libraries=('SDL2', 'X11', 'libepoxy'),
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
    # Fonts: fontconfig matches faces, FreeType draws glyphs.
    Family('gdi', on=('window',), public=('gdi.h',), libraries=('FreeType', 'fontconfig')),
    Family('ime', on=('window',), public=('ime.h',), libraries=('SDL2',)),
    Family('winsock', on=('window',), public=('winsock.h',)),
    Family('ddraw', on=('com', 'window'), public=('ddraw.h',), shared={'vblank.h': ('d3d9',)}, libraries=('SDL2',)),
    # The engine builds its shaders in the stand-in's shader container. The
    # device draws with OpenGL in a context on the SDL window.
    Family('d3d9', on=('ddraw',), public=('d3d9.h', 'shader_code.h'), libraries=('SDL2', 'libepoxy')),
    Family('input', on=('com', 'window'), public=('input.h',), libraries=('SDL2',)),
    # DirectSound mixes into one SDL audio device.
    Family('dsound', on=('com', 'window'), public=('dsound.h',), shared={'family_hooks.h': ('winmm',)},
           libraries=('SDL2',)),
    # DirectShow's MPEG audio filter sets up libmpg123 as the family's
    # decoder does, so that both give the same PCM.
    Family('acm', on=('kernel',), public=('acm.h',), shared={'mpeg_feed.h': ('dshow',)},
           libraries=('libmpg123', 'libgsm')),
    # The filter base classes and the memory source and sample grabber kits
    # are for a program's own filters too.
    Family('dshow', on=('gdi', 'dsound', 'acm'),
           public=('dshow.h', 'base_filter.h', 'mem_reader.h', 'sample_grabber.h'), libraries=('libmpg123',)),
    # The MCI sequencer renders MIDI with FluidSynth.
    Family('winmm', on=('dsound',), public=('winmm.h',), libraries=('FluidSynth',)),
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
# family's public headers: the quit signals taken first of all by the
# program's own file, the program's entry types, the frame limiter's Sleep,
# the records file's atomic save and the system's text for why it failed.
GAME_PLATFORM = {
    'game': ['platform/kernel/kernel.h'],
    'game/startup': ['platform/kernel/kernel.h'],
    'game/base': ['platform/kernel/kernel.h', 'platform/kernel/error_text.h'],
}

# The include folders the build gives the tree's code, from the tree's root:
# CMake puts the root alone on every target's include path; the libraries'
# own folders lie outside the tree.
INCLUDE_FOLDERS = ('',)

INTRINSICS = {'cpuid.h', 'x86intrin.h', 'emmintrin.h', 'immintrin.h', 'xmmintrin.h', 'smmintrin.h',
              'tmmintrin.h', 'pmmintrin.h'}

# An include directive, and one naming its header in brackets or quotes.
DIRECTIVE = re.compile(r'^\s*#\s*include(?:_next)?\b\s*(.*)')
INCLUDE = re.compile(r'^\s*#\s*include(?:_next)?\s*([<"])([^">]+)[">]')
# The folders of the tree whose headers the check follows, and all its
# folders of code: a path naming one of them is the tree's own, even where
# no such file is.
TOPS = ('engine', 'platform', 'game')
TREE_FOLDERS = TOPS + ('tools', 'tests', 'bench')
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
LIBRARY = {lib.name: lib for lib in LIBRARIES}
# The libraries each family may include (a name LIBRARIES lacks is left out:
# table_faults reports it), and the header macros of theirs an include may
# use, by folder.
FAMILY_LIBRARIES = {family_folder(f.name): [LIBRARY[n] for n in f.libraries if n in LIBRARY] for f in FAMILIES}
FAMILY_LIBRARIES[PLATFORM_ROOT] = []
HEADER_MACROS = {folder: [m for lib in libs for m in lib.macros]
                 for folder, libs in FAMILY_LIBRARIES.items() if any(lib.macros for lib in libs)}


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


def listed(header, entries):
    """Whether a list of headers (one ending in / naming a folder) holds the
    header."""
    return any(header == e or (e.endswith('/') and header.startswith(e)) for e in entries)


def library_of(header):
    """The platform's library a system header belongs to, or None."""
    return next((lib for lib in LIBRARIES if listed(header, lib.headers)), None)


def library_users(library, families=FAMILIES):
    """The families whose rows name a library."""
    return [f.name for f in families if library in f.libraries]


def private_to(library):
    return f'{library.name} is private to {names(library_users(library.name))}'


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


def tree_header(root, rel, kind, header):
    """The path from the tree's root of the header an include of the file
    `rel` names, or None for a system or library header. The compiler looks
    for a quoted header beside the including file first, then, as for one in
    angle brackets, in each include folder; the first that holds it is the
    one it reads, whatever . and .. parts the path has. A path that leaves
    the include folders (absolute, or up from the root) is kept as it is: no
    row allows it."""
    if header.startswith('/'):
        return header
    folders = ([os.path.dirname(rel)] if kind == '"' else []) + list(INCLUDE_FOLDERS)
    for folder in folders:
        # Joined unnormalised, as the system resolves it: a .. after a
        # folder that is not there finds nothing.
        path = os.path.join(folder, header)
        if os.path.isfile(os.path.join(root, path)):
            return os.path.normpath(path)
    # In no folder: the compiler goes on to the system's. A path that names
    # the tree's folders is taken as written (the compile would fail on it).
    if kind == '"' and header.split('/')[0] in ('.', '..'):
        return os.path.normpath(os.path.join(os.path.dirname(rel), header))
    path = os.path.normpath(header)
    return path if path.split('/')[0] in TREE_FOLDERS + ('..',) else None


def system_edge(top, folder, header):
    """Why a file of `folder` may not include a system or library header,
    or None."""
    if is_standard(header):
        return None
    if top == 'engine' and listed(header, ENGINE_SYSTEM.get(folder, [])):
        return None
    if top == 'platform':
        library = library_of(header)
        if library is None and listed(header, C_LIBRARY):
            return None
        if library is not None:
            if library in FAMILY_LIBRARIES[folder]:
                return None
            return f'{folder} may not include <{header}> ({private_to(library)})'
    return f'{folder} may not include the system header <{header}>'


def handed_on(folder, rel, header, target):
    """Why a platform header may not include what it does, seeing that whoever
    includes it gets that too, or None. A public header hands on only
    standard and public headers; a header made for some families hands on a
    library only when each of them uses it, and none of its own family's
    private headers."""
    if is_public(rel):
        if target is None and not is_standard(header):
            return f'{folder} may not include <{header}> in a public header (every caller would get it)'
        if target is not None and target.startswith(PLATFORM_ROOT + '/') and not is_public(target):
            return (f'{folder} may not include {target} in a public header (every caller would get a header '
                    'that is not public)')
        return None
    users = shared_users(rel)
    if users is None:
        return None
    if target is None:
        library = library_of(header)
        lacking = [u for u in users if library is not None and library not in FAMILY_LIBRARIES[u]]
        if lacking:
            return f'{folder} may not include <{header}> in a header made for {names(lacking)} ({private_to(library)})'
        return None
    if target.startswith(PLATFORM_ROOT + '/') and not is_public(target):
        owner = folder_of(os.path.dirname(target), PLATFORM)
        lacking = [u for u in users if u != owner and u not in (shared_users(target) or [])]
        if lacking:
            return f'{folder} may not include {target} in a header made for {names(lacking)}, which may not include it'
    return None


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
            target = tree_header(root, rel, kind, header)
            why = edge(folder, target) if target is not None else system_edge(top, folder, header)
            if not why and top == 'platform':
                why = handed_on(folder, rel, header, target)
            if why:
                errors.append(tree_report.at(rel, number, why))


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


def table_faults(layers=ENGINE_LAYERS, families=FAMILIES, game_platform=GAME_PLATFORM, libraries=LIBRARIES):
    """Where the tables (these engine folders, families, the game's platform
    headers and the platform's libraries) contradict themselves."""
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
    known = {lib.name for lib in libraries}
    for family in families:
        for library in family.libraries:
            if library not in known:
                faults.append(f'the row of {family_folder(family.name)} names the library {library}, '
                              'which is not in the table')
    for library in libraries:
        if not library_users(library.name, families):
            faults.append(f'the library {library.name} is in no family\'s row')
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
             *textwrap.wrap('An include counts as the header the compiler reaches: a quoted one beside the '
                            'including file first, then from the tree\'s root, the one include folder the build '
                            'gives. An include through a macro fails (the check cannot see where it goes), except a '
                            'library\'s names for its own headers in the families that use it: '
                            + '; '.join(f'{code(m)} in `{folder}`' for folder, m in HEADER_MACROS.items()) + '. '
                            'Every family may include the C library\'s headers (' + code(C_LIBRARY) + '), and a '
                            'library\'s headers if its row names the library; a family\'s public header includes '
                            'only standard and public headers, and a header made for some families a library '
                            'only each of them uses.', width=74),
             '',
             row('engine folder', 'builds on', 'may include', 'platform families', 'library headers'),
             '|---|---|---|---|---|']
    for layer in ENGINE_LAYERS:
        lines.append(row(f'`{engine_folder(layer.name)}`', names(layer.on), names(ENGINE_REACH[layer.name]),
                         names(layer.families), code(layer.libraries)))
    lines.append(row(f'`{GAME_INTERFACE}`', '', 'each folder\'s `<folder>_api.h`, which include only each other',
                     '', ''))
    lines += ['',
              row('platform family', 'builds on', 'may include', 'public headers', 'headers made for other families',
                  'libraries'),
              '|---|---|---|---|---|---|']
    for family in FAMILIES:
        shared = '; '.join(f'`{h}` for {names(users)}' for h, users in family.shared.items())
        lines.append(row(f'`{family_folder(family.name)}`', names(family.on), names(FAMILY_REACH[family.name]),
                         code(family.public), shared, names(family.libraries)))
    lines.append(row(f'`{PLATFORM_ROOT}/` ({REGISTRY})', '', 'every family', code(REGISTRY_PUBLIC), '', ''))
    lines += ['',
              row('library', 'headers', 'private to'),
              '|---|---|---|']
    for library in LIBRARIES:
        lines.append(row(library.name, code(library.headers), names(library_users(library.name))))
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
