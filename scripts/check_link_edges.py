#!/usr/bin/env python3
"""Checks the built libraries' symbol edges against the include check's tables.

The include check sees the headers a file names; a header may bring in
another's declarations, so a folder can call a platform family or an engine
folder outside its row without naming its header. Here each library's
undefined symbols are matched with the library that defines them (nm), and
an edge the tables do not allow fails: a folder calling into a family or a
folder it may not use, engine or platform code calling game code, the
platform calling the engine. Weak definitions (inline functions, templates)
have no one owner and are left out.

`check_link_edges.py BUILD_DIR` reads the static libraries of a build tree
(platform/libzt_plat_<family>.a, engine/<folder>/libzt_*.a, game/libzt_game.a).
Exit status 1 and one line per forbidden edge, naming up to three symbols.
"""
import os
import subprocess
import sys

import check_includes  # the tables
import tree_report

STRONG = set('TDBR')


def folder_of_library(rel):
    """The source folder a library of the build tree was made from, or None."""
    parts = rel.split('/')
    name = parts[-1]
    if not (name.startswith('libzt_') and name.endswith('.a')):
        return None
    if parts[0] == 'platform' and len(parts) == 2:
        if name == 'libzt_platform.a':
            return 'platform'
        return 'platform/' + name[len('libzt_plat_'):-2] if name.startswith('libzt_plat_') else None
    if parts[0] == 'engine' and len(parts) == 3:
        return 'engine/' + parts[1]
    if parts[0] == 'game' and len(parts) == 2:
        return 'game'
    return None


def libraries(build):
    found = {}
    for top in ('platform', 'engine', 'game'):
        for base, dirs, files in os.walk(os.path.join(build, top)):
            dirs[:] = sorted(d for d in dirs if d != 'CMakeFiles')
            for name in sorted(files):
                rel = os.path.relpath(os.path.join(base, name), build)
                folder = folder_of_library(rel)
                if folder:
                    found[rel] = folder
    return found


def allowed(user, owner):
    """Whether code of folder `user` may call code of folder `owner`."""
    if user == owner:
        return True
    if user.startswith('platform'):
        if not owner.startswith('platform'):
            return False
        return user == 'platform' or owner in check_includes.PLATFORM[user]
    if owner.startswith('platform'):
        family = 'registry' if owner == 'platform' else owner.split('/')[1]
        if user == 'game':
            return any(h.startswith(owner + '/') for rows in check_includes.GAME_OUTSIDE.values() for h in rows)
        return family in check_includes.ENGINE_FAMILIES[user]
    if owner == 'game':
        return False
    if user == 'game':
        return True  # through the public interface; the include check holds which headers
    return check_includes.covered(owner, check_includes.ENGINE[user])


def symbols(path):
    """(defined strongly, undefined) symbol sets of a static library."""
    out = subprocess.run(['nm', '--format=posix', path], capture_output=True, text=True, check=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and not line.endswith(':'):
            if parts[1] == 'U':
                undefined.add(parts[0])
            elif parts[1] in STRONG:
                defined.add(parts[0])
    return defined, undefined


def check_build(build):
    owners, uses = {}, {}
    for rel, folder in libraries(build).items():
        defined, undefined = symbols(os.path.join(build, rel))
        for s in defined:
            owners.setdefault(s, set()).add(folder)
        uses.setdefault(folder, set()).update(undefined)
    edges = {}
    for user, syms in uses.items():
        for s in syms:
            for owner in owners.get(s, ()):
                if not allowed(user, owner):
                    edges.setdefault((user, owner), []).append(s)
    errors = []
    for (user, owner), syms in sorted(edges.items()):
        names = subprocess.run(['c++filt'], input='\n'.join(sorted(syms)[:3]), capture_output=True, text=True,
                               check=True).stdout.split('\n')
        errors.append(f'{user} calls {owner} ({len(syms)} symbol(s): {"; ".join(n for n in names if n)})')
    return errors


def main(argv):
    if len(argv) != 1:
        print('usage: check_link_edges.py BUILD_DIR', file=sys.stderr)
        return 2
    if not libraries(argv[0]):
        print(f'no libraries under {argv[0]}', file=sys.stderr)
        return 2
    return tree_report.report(check_build(argv[0]), 'forbidden link edge(s)', 'link edges: ok')


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
