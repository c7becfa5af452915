#!/usr/bin/env python3
"""Checks the built libraries' mutable static storage against the map's tables.

State lives in one record per subsystem, reached through its accessor; what
stays outside a record is the exception and says why. docs/architecture.md
names both: the records table (its `object` column: the static object behind
each accessor, defined in a file of its `file` column or in the .cpp beside
a header named there) and the table of state outside the records (each
variable with the file that defines it, its kind and why). Here every engine,
platform and game library of a build tree (`nm`) gives its symbols in
writable sections (.data, .bss, .tdata, .tbss, .data.rel, .data.rel.local:
variables, static members, function-local statics, thread-locals, and
constants whose value is worked out at run time, which the compiler cannot
put among the read-only ones). The objects do not say which file defines a
symbol: the libraries keep line tables alone (-g1), which hold no variables,
and CI compiles each library as one translation unit. So each symbol's
definitions are looked up in the sources of its library's folder, and each
one found must be a table's: a name the tables give one file is refused in
another. The check fails on

- a definition neither table names in its file (a new global, a name reused
  in another file, or state that left its record),
- a name in a table that no library defines (the tables stay true both ways),
- a variable of the outside table whose file does not define it, or whose
  definition has no comment beside it (on its line, or directly above it or
  the group of definitions it belongs to),
- a kind outside KINDS below.

A symbol is named as the tables write it: its demangled name without the
anonymous namespace, the lowercase namespaces in front (`zt::`, `plat::d3d::`,
`game::`) and the contents of argument and template lists (`Knobs()::k`,
`LoopTableOf<>::counts`), in the folder of the library that holds it (the
game's libraries hold the whole of `game/`). An inline variable or a
template's static member may sit in every library whose code uses it; it is
named once, with the header that defines it.

`check_state.py BUILD_DIR [--root DIR]` reads the static libraries of a build
tree (platform/libzt_plat_<family>.a, platform/libzt_platform.a,
engine/<folder>/libzt_*.a, game/libzt_game*.a) and the sources and tables of
the tree at DIR (this one when none is named). Exit status 1 and one line per
finding.
"""
import argparse
import os
import re
import subprocess
import sys

import check_link_edges  # the build tree's libraries and their folders
import tree_report

DOC = 'docs/architecture.md'
# The libraries read, by folder: the engine's, the platform's and the game's.
READ = ('engine/', 'platform', 'game')

# Writable sections of static storage; .data.rel.ro and .rodata hold the
# constants (vtables, type information, const tables) and are left out.
WRITABLE = ('.data', '.bss', '.tdata', '.tbss', '.data.rel', '.data.rel.local')
READ_ONLY = ('.data.rel.ro', '.rodata')

# Symbols the compiler or a library's own headers make, not the project's
# code, each with why it is not state to name.
COMPILER_MADE = (
    # The once-guard of a static with a dynamic initialiser (`_ZGV`): part of
    # the static it guards, which is named.
    'guard variable for ',
    # The exception tables' indirect references (to the C++ runtime's
    # personality routine, to the type information of a caught exception).
    'DW.ref.',
)
SKIPPED = {
    # The per-thread guard of a translation unit's thread_local initialisers.
    '__tls_guard',
    # Statics of Bullet's inline functions (its headers' getIdentity), made in
    # the model library by the physics code's calls; Bullet's, not ours.
    'btMatrix3x3::getIdentity()::identityMatrix',
    'btTransform::getIdentity()::identityTransform',
    # File statics of library headers, made in every file that includes them
    # when nothing optimises away what is unused (a tree built at -O0):
    # vorbisfile.h's callback tables, Bullet's infinity mask.
    'OV_CALLBACKS_DEFAULT',
    'OV_CALLBACKS_NOCLOSE',
    'OV_CALLBACKS_STREAMONLY',
    'OV_CALLBACKS_STREAMONLY_NOCLOSE',
    'btInfinityMask',
}

# The kinds of state outside the records (the section "Threads and state"
# says what each allows).
KINDS = {'hook', 'seam', 'knob', 'thread-local', 'built once', 'handle', 'family state', 'signal'}

RECORDS_HEADER = ('record', 'accessor', 'object', 'file', 'what it holds')
OUTSIDE_HEADER = ('file', 'variable', 'kind', 'why')


def collapse(text, opening, closing):
    """Text with the contents of each outermost bracket pair dropped."""
    out, depth = [], 0
    for c in text:
        if c == opening:
            if depth == 0:
                out.append(c)
            depth += 1
        elif c == closing and depth:
            depth -= 1
            if depth == 0:
                out.append(c)
        elif depth == 0:
            out.append(c)
    return ''.join(out)


def table_name(demangled):
    """The name a table gives a demangled symbol."""
    name = re.sub(r'\[abi:\w+\]', '', demangled).replace('(anonymous namespace)::', '')
    name = collapse(collapse(name, '(', ')'), '<', '>').replace(') const::', ')::')
    parts = name.split('::')
    while len(parts) > 1 and re.fullmatch(r'[a-z][a-z0-9_]*', parts[0]):
        parts.pop(0)
    return '::'.join(parts)


def folder_of_file(path):
    """The folder of a library (engine/<folder>, platform/<family>, platform
    or game) that a source file of the tree belongs to, or None."""
    parts = path.split('/')
    if len(parts) >= 3 and parts[0] in ('engine', 'platform'):
        return '/'.join(parts[:2])
    if len(parts) == 2 and parts[0] == 'platform':
        return 'platform'
    if len(parts) >= 2 and parts[0] == 'game':
        return 'game'
    return None


def writable_symbols(path):
    """{table name: vague linkage} of a static library's symbols in writable
    sections, compiler-made and skipped ones left out."""
    out = subprocess.run(['nm', '--format=sysv', '--demangle', path], capture_output=True, text=True,
                         check=True).stdout
    found = {}
    for line in out.splitlines():
        fields = line.rsplit('|', 6)
        if len(fields) != 7:
            continue
        demangled, kind, section = fields[0].strip(), fields[2].strip(), fields[6].strip()
        if section.startswith(READ_ONLY) or not any(section == s or section.startswith(s + '.') for s in WRITABLE):
            continue
        if demangled.startswith(COMPILER_MADE):
            continue
        name = table_name(demangled)
        if name in SKIPPED or demangled in SKIPPED:
            continue
        # u, V, W, v, w: an inline variable or a template's static member,
        # which every library that uses it carries.
        found[name] = found.get(name, False) or kind in 'uVWvw'
    return found


def cells(line):
    return [c.strip() for c in line.strip().strip('|').split('|')]


def ticked(cell):
    return re.findall(r'`([^`]+)`', cell)


def row_files(cell, record):
    """The files a row's definitions may be in: the paths of its `file`
    cell (a bare name sits in the folder of the path before it), and for a
    record the .cpp beside each header, where its object is defined."""
    files = []
    for path in ticked(cell):
        if '/' not in path and files:
            path = os.path.join(os.path.dirname(files[-1]), path)
        files.append(path)
    if record:
        files += [f[:-2] + '.cpp' for f in files if f.endswith('.h')]
    return files


def tables(doc_lines):
    """The rows of the records table and of the table of state outside the
    records: (line number, folder, file, names, kind, why, files); the file is
    the outside table's, None for a record; files are those the row's names
    may be defined in."""
    rows, columns, which = [], None, None
    for number, line in enumerate(doc_lines, 1):
        if not line.startswith('|'):
            columns = which = None
            continue
        row = cells(line)
        if columns is None:
            columns = row
            which = {RECORDS_HEADER: 'records', OUTSIDE_HEADER: 'outside'}.get(tuple(row))
            continue
        if which is None or set(''.join(row)) <= set('-: '):
            continue
        entry = dict(zip(columns, row))
        files = row_files(entry.get('file', ''), which == 'records')
        file = files[0] if files else ''
        names = ticked(entry['object' if which == 'records' else 'variable'])
        rows.append((number, folder_of_file(file), file if which == 'outside' else None, names,
                     entry.get('kind'), entry.get('why'), files))
    return rows


def definition_line(lines, name):
    """The line number (1-based) of the definition of a variable named as the
    tables name it among a file's lines, or None. A function's static is
    looked for from the function's definition on."""
    parts = name.split('::')
    var = re.escape(parts[-1])
    start = 0
    if len(parts) > 1 and parts[-2].endswith('()'):
        # A line that defines the function: a return type, its name, no `;`.
        scope = re.compile(r'^(?!\s*(return|else)\b)\s*[\w:<>,\*&\s]*[\w>\*&]\s+[\*&]?' +
                           re.escape(parts[-2][:-2]) + r'\s*\([^;]*$')
    elif len(parts) > 1:
        # A static member: from its class's definition on.
        scope = re.compile(r'^\s*(struct|class)\s+' + re.escape(parts[-2].replace('<>', '')) + r'\b[^;]*$')
    if len(parts) > 1:
        start = next((n for n, line in enumerate(lines) if scope.match(line)), None)
        if start is None:
            return None
    # A type (or an earlier declarator of the line) before the name, then an
    # initialiser, a bound or the end of the declarator; a function pointer's
    # name sits in parentheses. A line that opens a function body, an extern
    # declaration (a header's, of a variable a .cpp defines) and a function's
    # parameter are no definition of a variable.
    pattern = re.compile(r'^(?!\s*(return|extern)\b|\s*//)\s*(?P<before>[\w:<>,\s\*&\(\){}]*[\w>\*&\s\(])\s*'
                         r'[\*&]?\b' + var + r'\b\)?\s*(\([^)]*\))?\s*(\[[^\]]*\])*\s*(=|\{|;|,)')
    for number, line in enumerate(lines[start:], start + 1):
        match = pattern.match(line)
        if not match or re.match(r'^\s*' + var + r'\b', line):
            continue
        before = match.group('before')
        if ') {' in before or (before.count('(') > before.count(')') and not before.rstrip(' *&').endswith('(')):
            continue
        return number
    return None


def commented(lines, number):
    """Whether the definition on line `number` has a comment beside it: on
    its line, or above it or above the group of lines it belongs to (no
    blank line between)."""
    if '//' in lines[number - 1]:
        return True
    for line in reversed(lines[:number - 1]):
        if not line.strip():
            return False
        if line.strip().startswith('//'):
            return True
    return False


def read_lines(path):
    with open(path, encoding='utf-8') as f:
        return f.read().splitlines()


class Sources:
    """The C++ files of the tree's library folders, each read once."""

    def __init__(self, root):
        self.root = root
        self.lines = {}
        self.text = {}

    def files(self, folder):
        """A library folder's .cpp and .h files (.cpp first in each folder),
        with the folders below it, but for the platform's own folder, whose
        families are libraries of their own."""
        found = []
        for base, dirs, files in os.walk(os.path.join(self.root, folder)):
            dirs[:] = sorted(dirs) if folder != 'platform' else []
            for file in sorted(files, key=lambda f: (not f.endswith('.cpp'), f)):
                if file.endswith(('.cpp', '.h')):
                    found.append(os.path.relpath(os.path.join(base, file), self.root))
        return found

    def definitions(self, folders, name):
        """Each (path, line) where a file of the folders defines a variable
        named as the tables name it, in the folders' order."""
        found = []
        for folder in folders:
            for path in self.files(folder):
                if path not in self.lines:
                    self.lines[path] = read_lines(os.path.join(self.root, path))
                    self.text[path] = '\n'.join(self.lines[path])
                if name.split('::')[-1] not in self.text[path]:
                    continue  # the quick answer for most files
                number = definition_line(self.lines[path], name)
                if number and (path, number) not in found:
                    found.append((path, number))
        return found


def check_build(build, root):
    doc_lines = read_lines(os.path.join(root, DOC))
    libraries = {}  # (folder, name) -> the library's file name
    vague = set()  # names that any library using their header may carry
    for rel, folder in check_link_edges.libraries(build).items():
        if not folder.startswith(READ):
            continue
        for name, shared in writable_symbols(os.path.join(build, rel)).items():
            if shared:
                vague.add(name)
            libraries.setdefault((folder, name), os.path.basename(rel))
    named = {}  # (name, file it may be defined in) -> table line
    rows = []  # (table line, folder, name, files)
    undefined = set()
    errors = []
    for number, folder, file, names, kind, why, files in tables(doc_lines):
        if file is not None and folder is None:
            errors.append(tree_report.at(DOC, number, f'{file} is no file of an engine folder, platform family or '
                                         'the game'))
        if folder is None:
            continue  # a file of no library folder
        if file is not None:
            if kind not in KINDS:
                errors.append(tree_report.at(DOC, number, f'kind "{kind}" is none of {", ".join(sorted(KINDS))}'))
            if not why:
                errors.append(tree_report.at(DOC, number, 'the row does not say why'))
        for name in names:
            rows.append((number, folder, name, files))
            for f in files:
                named[(name, f)] = number
            if file is None:
                continue
            path = os.path.join(root, file)
            lines = read_lines(path) if os.path.isfile(path) else []
            at = definition_line(lines, name)
            if at is None:
                errors.append(tree_report.at(DOC, number, f'{name} is not defined in {file}'))
                undefined.add((folder, name))  # said once, here
            elif not commented(lines, at):
                errors.append(tree_report.at(file, at, f'{name} has no comment beside its definition saying why'))
    # Where each symbol is defined: in its library's folder, or for a
    # header's variable (which the libraries that include the header carry,
    # not always the one of the header's folder) in any library's folder,
    # the platform's first.
    sources = Sources(root)
    every_folder = sorted({f for f, _ in libraries}, key=lambda f: (not f.startswith('platform'), f))
    defined = {}  # (name, path) -> (line, library)
    searched = set()  # header variables, looked for once
    for (folder, name), library in sorted(libraries.items()):
        if name in searched:
            continue
        if name in vague:
            searched.add(name)
        found = sources.definitions(every_folder if name in vague else [folder], name)
        if not found:
            # No file shows the definition, so no row's file can match it.
            where = "the libraries' folders" if name in vague else folder
            errors.append(tree_report.at(folder, 0, f'{name} ({library}) is mutable static storage that no file '
                                         f'of {where} defines as the check reads a definition'))
        for path, line in found:
            defined.setdefault((name, path), (line, library))
    for (name, path), (line, library) in sorted(defined.items(), key=lambda item: (item[0][1], item[1][0])):
        if (name, path) not in named:
            errors.append(tree_report.at(path, line, f'{name} ({library}) is mutable static storage that '
                                         f'{DOC} names neither in a record nor as state outside the records'))
    for number, folder, name, files in sorted(rows):
        if not any((name, f) in defined for f in files) and (folder, name) not in undefined:
            errors.append(tree_report.at(DOC, number, f'{name} ({folder}) is named but no library defines it'))
    return errors


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('build')
    parser.add_argument('--root', default=tree_report.TREE)
    args = parser.parse_args(argv)
    if not any(f.startswith(READ) for f in check_link_edges.libraries(args.build).values()):
        print(f'no engine, platform or game libraries under {args.build}', file=sys.stderr)
        return 2
    return tree_report.report(check_build(args.build, args.root), 'finding(s) of state outside the tables',
                              'state: every mutable static is in the tables')


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
