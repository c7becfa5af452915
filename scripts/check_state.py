#!/usr/bin/env python3
"""Checks the built libraries' mutable static storage against the map's tables.

State lives in one record per subsystem, reached through its accessor; what
stays outside a record is the exception and says why. docs/architecture.md
names both: the records table (its `object` column: the static object behind
each accessor) and the table of state outside the records (each variable
with the file that defines it, its kind and why). Here every engine and
platform library of a build tree (`nm`) gives its symbols in writable
sections (.data, .bss, .tdata, .tbss, .data.rel, .data.rel.local: variables,
static members, function-local statics, thread-locals, and constants whose
value is worked out at run time, which the compiler cannot put among the
read-only ones), and the check fails on

- a symbol neither table names (a new global, or state that left its record),
- a name in a table that no library defines (the tables stay true both ways),
- a variable of the outside table whose file does not define it, or whose
  definition has no comment beside it (on its line, or directly above it or
  the group of definitions it belongs to),
- a kind outside KINDS below.

A symbol is named as the tables write it: its demangled name without the
anonymous namespace, the lowercase namespaces in front (`zt::`, `plat::d3d::`)
and the contents of argument and template lists (`Knobs()::k`,
`LoopTableOf<>::counts`), in the folder of the library that holds it. An
inline variable or a template's static member may sit in every library whose
code uses it; it is named once, with the header that defines it.

`check_state.py BUILD_DIR [--root DIR]` reads the static libraries of a build
tree (platform/libzt_plat_<family>.a, platform/libzt_platform.a,
engine/<folder>/libzt_*.a) and the tables of the tree at DIR (this one when
none is named). Exit status 1 and one line per finding.
"""
import argparse
import os
import re
import subprocess
import sys

import check_link_edges  # the build tree's libraries and their folders
import tree_report

DOC = 'docs/architecture.md'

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
    """The folder of a library (engine/<folder>, platform/<family> or
    platform) that a source file of the tree belongs to, or None."""
    parts = path.split('/')
    if len(parts) >= 3 and parts[0] in ('engine', 'platform'):
        return '/'.join(parts[:2])
    if len(parts) == 2 and parts[0] == 'platform':
        return 'platform'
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


def tables(doc_lines):
    """The rows of the records table and of the table of state outside the
    records: (line number, folder, file, names, kind, why); the file is the
    outside table's, None for a record."""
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
        paths = ticked(entry.get('file', ''))
        file = paths[0] if paths else ''
        names = ticked(entry['object' if which == 'records' else 'variable'])
        rows.append((number, folder_of_file(file), file if which == 'outside' else None, names,
                     entry.get('kind'), entry.get('why')))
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
        scope = re.compile(r'^\s*(?!return\b|else\b)[\w:<>,\*&\s]*[\w>\*&]\s+[\*&]?' + re.escape(parts[-2][:-2]) +
                           r'\s*\([^;]*$')
    elif len(parts) > 1:
        # A static member: from its class's definition on.
        scope = re.compile(r'^\s*(struct|class)\s+' + re.escape(parts[-2].replace('<>', '')) + r'\b[^;]*$')
    if len(parts) > 1:
        start = next((n for n, line in enumerate(lines) if scope.match(line)), None)
        if start is None:
            return None
    # A type (or an earlier declarator of the line) before the name, then an
    # initialiser, a bound or the end of the declarator; a function pointer's
    # name sits in parentheses. A line that opens a function body is no
    # definition of a variable.
    pattern = re.compile(r'^\s*(?!return\b|//)(?P<before>[\w:<>,\s\*&\(\){}]*[\w>\*&\s\(])\s*[\*&]?\b' + var +
                         r'\b\)?\s*(\([^)]*\))?\s*(\[[^\]]*\])*\s*(=|\{|;|,)')
    for number, line in enumerate(lines[start:], start + 1):
        match = pattern.match(line)
        if match and ') {' not in match.group('before') and not re.match(r'^\s*' + var + r'\b', line):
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


def locate(root, folders, name):
    """Where a variable is defined, the first of the folders that shows it:
    (path, line); the first folder and 0 when none does."""
    for folder in folders:
        for base, dirs, files in os.walk(os.path.join(root, folder)):
            dirs[:] = sorted(dirs) if folder != 'platform' else []
            for file in sorted(files, key=lambda f: (not f.endswith('.cpp'), f)):
                if file.endswith(('.cpp', '.h')):
                    path = os.path.join(base, file)
                    number = definition_line(read_lines(path), name)
                    if number:
                        return os.path.relpath(path, root), number
    return folders[0], 0


def check_build(build, root):
    doc_lines = read_lines(os.path.join(root, DOC))
    libraries = {}  # (folder, name) -> the library's file name
    vague = set()  # names that any library using their header may carry
    for rel, folder in check_link_edges.libraries(build).items():
        if not folder.startswith(('engine/', 'platform')):
            continue
        for name, shared in writable_symbols(os.path.join(build, rel)).items():
            if shared:
                vague.add(name)
            libraries.setdefault((folder, name), os.path.basename(rel))
    named = {}  # (folder, name) -> table line
    undefined = set()
    errors = []
    for number, folder, file, names, kind, why in tables(doc_lines):
        if file is not None and folder is None:
            errors.append(tree_report.at(DOC, number, f'{file} is no file of an engine folder or platform family'))
        if folder is None:
            continue  # the game's records: its libraries are not read here
        if file is not None:
            if kind not in KINDS:
                errors.append(tree_report.at(DOC, number, f'kind "{kind}" is none of {", ".join(sorted(KINDS))}'))
            if not why:
                errors.append(tree_report.at(DOC, number, 'the row does not say why'))
        for name in names:
            named[(folder, name)] = number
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
    named_anywhere = {name for _, name in named}
    reported = set()
    for (folder, name), library in sorted(libraries.items()):
        if (folder, name) in named or (name in vague and name in named_anywhere):
            continue
        if name in vague:
            if name in reported:
                continue  # one line for the name, whichever libraries carry it
            reported.add(name)
        # A header's variable: the platform's header before the engine
        # folders whose code includes it.
        carriers = sorted({f for (f, n) in libraries if n == name}, key=lambda f: not f.startswith('platform'))
        path, line = locate(root, carriers if name in vague else [folder], name)
        errors.append(tree_report.at(path, line, f'{name} ({library}) is mutable static storage that '
                                     f'{DOC} names neither in a record nor as state outside the records'))
    for (folder, name), number in sorted(named.items(), key=lambda item: item[1]):
        if (folder, name) not in libraries and name not in vague and (folder, name) not in undefined:
            errors.append(tree_report.at(DOC, number, f'{name} ({folder}) is named but no library defines it'))
    return errors


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('build')
    parser.add_argument('--root', default=tree_report.TREE)
    args = parser.parse_args(argv)
    if not any(f.startswith(('engine/', 'platform')) for f in check_link_edges.libraries(args.build).values()):
        print(f'no engine or platform libraries under {args.build}', file=sys.stderr)
        return 2
    return tree_report.report(check_build(args.build, args.root), 'finding(s) of state outside the tables',
                              'state: every mutable static is in the tables')


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
