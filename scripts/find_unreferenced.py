#!/usr/bin/env python3
"""Lists the functions defined in platform/, engine/, game/ and tools/ whose
name appears nowhere but in its own definitions and declarations: not called
or taken by address in any source, test or benchmark, nor in its own file.

Universal Ctags finds the definitions and declarations; every other
appearance of the name as a word, outside comments and string literals, in
the source folders, tests/ and bench/ counts as a reference. A name shared by
several functions counts for all of them, so an unused overload of a used
name passes: the list errs towards fewer functions, never towards a used one.
Constructors, destructors, operators and the programs' entry points are left
out, and so are the methods of a class that implements an interface of the
platform stand-in (the interface needs every slot, called or not).

Exit status 1 and one line per function ("path:line: name") when any is
found. `--root DIR` scans another tree (the check's own tests use small ones).
"""
import json
import os
import re
import subprocess
import sys

import tree_report

DEFINED_IN = ('platform', 'engine', 'game', 'tools')
REFERENCED_IN = DEFINED_IN + ('tests', 'bench')
SOURCE = ('.cpp', '.h', '.hpp', '.cc')
ENTRY_POINTS = {'main', 'WinMain', 'LLVMFuzzerTestOneInput', 'LLVMFuzzerInitialize'}

# Comments and literals, so that a name mentioned in either is no reference.
# A raw string runs to its own delimiter.
LEXEMES = re.compile(r'''
    //[^\n]*
  | /\*.*?\*/
  | R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)"
  | "(?:\\.|[^"\\\n])*"
  | '(?:\\.|[^'\\\n])*'
''', re.S | re.X)
WORD = re.compile(r'[A-Za-z_]\w*')


def blank(match):
    """The lexeme's lines kept (so line numbers hold), its words removed."""
    return '\n' * match.group(0).count('\n')


def sources(root, folders):
    for top in folders:
        for base, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE):
                    yield os.path.relpath(os.path.join(base, name), root)


def tags(root, files):
    """Function definitions and declarations, as ctags reports them."""
    done = subprocess.run(['ctags', '--output-format=json', '--language-force=C++', '--c++-kinds=fp',
                           '--fields=+neKZS', '--fields-C++=+{properties}', '-L', '-', '-o', '-'],
                          cwd=root, input='\n'.join(files), capture_output=True, text=True, check=True)
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith('{')]


def interface_methods(all_tags):
    """Classes of the scanned tree whose methods fill an interface's slots:
    those that override a method."""
    return {t.get('scope') for t in all_tags if 'override' in t.get('properties', '')}


def skipped(tag, implementers):
    name = tag['name']
    scope = tag.get('scope', '')
    return (name in ENTRY_POINTS or name.startswith(('operator', '~', '__anon'))
            or name == scope.split('::')[-1] or (tag.get('scopeKind') in ('class', 'struct') and scope in implementers))


def find_unreferenced(root):
    defined_files = list(sources(root, DEFINED_IN))
    all_tags = tags(root, defined_files)
    implementers = interface_methods(all_tags)
    definitions = [t for t in all_tags if t['kind'] == 'function' and not skipped(t, implementers)]
    names = {t['name'] for t in definitions}
    # A definition or declaration names its function once on its line; any
    # further appearance there (a one-line body calling a namesake) is a use.
    own = {}
    for t in all_tags:
        if t['name'] in names:
            key = (t['name'], t['path'], t['line'])
            own[key] = own.get(key, 0) + 1
    referenced = set()
    for path in sources(root, REFERENCED_IN):
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            text = LEXEMES.sub(blank, f.read())
        for number, line in enumerate(text.split('\n'), 1):
            seen = {}
            for word in WORD.findall(line):
                if word in names and word not in referenced:
                    seen[word] = seen.get(word, 0) + 1
            referenced.update(w for w, n in seen.items() if n > own.get((w, path, number), 0))
    found = sorted({(t['path'], t['line'], t['name']) for t in definitions if t['name'] not in referenced})
    return [tree_report.at(path, line, name) for path, line, name in found]


def main(argv):
    found = find_unreferenced(tree_report.tree_root('Lists functions defined and referenced nowhere.', argv))
    return tree_report.report(found, 'unreferenced function(s)', 'unreferenced functions: none')


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
