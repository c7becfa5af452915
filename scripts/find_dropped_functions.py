#!/usr/bin/env python3
"""The linker's view of unreferenced functions, a cross-check of
scripts/find_unreferenced.py: it sees an unused overload and a function
whose name another one shares, which the name check counts as used.

Build a tree of its own with one section per function, every link dropping
and naming the sections nothing reaches, and keep the build's output:

  cmake -S . -B build-gc -G Ninja -DCMAKE_BUILD_TYPE=None -DZT_UNITY_LIBS=ON \\
    -DCMAKE_CXX_FLAGS="-O0 -ffunction-sections" \\
    -DCMAKE_EXE_LINKER_FLAGS="-Wl,--gc-sections -Wl,--print-gc-sections"
  ninja -C build-gc -v > build-gc.log 2>&1
  python3 scripts/find_dropped_functions.py build-gc build-gc.log

(-O0, so that no function disappears into its callers.) The functions of
the project's libraries whose section a link dropped, less those any linked
program still defines (nm), are printed demangled, one a line, with the
library; destructor variants, the standard library's and other libraries'
code, and template instantiations are left out. Inline functions and
templates that nothing instantiates never reach the linker: the name check
sees those. Programs the tree does not link (the fuzz targets, a clang
build) count as no use here.
"""
import os
import re
import subprocess
import sys

DROPPED = re.compile(r'removing unused section (\S+?)(?:\((\S+?)\))?:\(\.text\.(\S+)\)$')
OURS = re.compile(r'^(zt|plat|game)::')
LIBRARIES = ('platform/', 'engine/', 'game/', 'tools/')


def dropped_sections(logs):
    found = {}
    for log in logs:
        with open(log, encoding='utf-8', errors='replace') as f:
            for line in f:
                m = DROPPED.match(line.strip())
                if m and m.group(1).startswith(LIBRARIES):
                    found.setdefault(m.group(3), m.group(1))
    return found


def linked_symbols(build):
    kept = set()
    for base, dirs, files in os.walk(build):
        dirs[:] = [d for d in dirs if d != 'CMakeFiles']
        for name in files:
            path = os.path.join(base, name)
            if not os.access(path, os.X_OK) or not os.path.isfile(path):
                continue
            with open(path, 'rb') as f:
                if f.read(4) != b'\x7fELF':
                    continue
            out = subprocess.run(['nm', '--defined-only', path], capture_output=True, text=True, check=False).stdout
            kept.update(parts[2] for parts in (line.split() for line in out.splitlines())
                        if len(parts) >= 3 and parts[1] in 'TtWw')
    return kept


def demangle(symbols):
    out = subprocess.run(['c++filt'], input='\n'.join(symbols), capture_output=True, text=True, check=True).stdout
    return out.split('\n')[:len(symbols)]


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build, logs = argv[0], argv[1:]
    sections = dropped_sections(logs)
    kept = linked_symbols(build)
    dead = sorted(s for s in sections if s not in kept)
    found = []
    for symbol, name in zip(dead, demangle(dead)):
        # Ours, no destructor, not an instantiation of a template (whose
        # demangled name carries template arguments or a return type).
        head = name.replace('(anonymous namespace)', '').split('(')[0]
        if OURS.match(name) and '::~' not in name and '<' not in head and ' ' not in head:
            found.append(f'{name}\t{sections[symbol]}')
    for line in sorted(set(found)):
        print(line)
    print(f'{len(set(found))} dropped function(s)', file=sys.stderr)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
