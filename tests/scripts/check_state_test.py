#!/usr/bin/env python3
"""The state check against small trees whose libraries are compiled here,
file by file and as one translation unit each (as CI builds them): a tree
whose tables name every mutable static passes, whatever constants, vtables
and compiler guards its libraries hold; a global the tables do not name
fails with a line at its definition, in the engine, the platform and the
game alike, and so does a name the tables give one file defined again in
another, a name no library defines, a variable outside the records without
a comment, and a kind outside the list."""
import os
import subprocess
import sys
import tempfile
import unittest

from script_trees import SCRIPTS, write_tree

CHECK = os.path.join(SCRIPTS, 'check_state.py')

# Sources by library (as the build tree names it) and file.
SOURCES = {
    'engine/base/libzt_base.a': {
        'engine/base/base_state.cpp': '''#include <string>
namespace zt {
struct BaseState { int started; };
namespace {
BaseState g_base;
// Set by the layer above, which base may not include.
void (*g_endHook)() = nullptr;

// The worker this thread is (per thread).
thread_local int t_worker = -1;
// The read-only kinds the check leaves out: a constant table, a class with
// a vtable, a constexpr value.
const int kTable[4] = {1, 2, 3, 4};
constexpr int kSize = 4;
struct Shape {
  virtual ~Shape() = default;
  virtual int Sides() const { return kSize; }
};
}  // namespace
BaseState& BaseCore() { return g_base; }
void SetEndHook(void (*hook)()) { g_endHook = hook; }
void End() { g_endHook(); }
void SetWorker(int n) { t_worker = n; }
int Worker() { return t_worker + kTable[t_worker & 3]; }
Shape* MakeShape() { return new Shape(); }
const std::string& Name(int n) {
  // Worked out on the first ask, never changed after.
  static const std::string text = std::to_string(n);
  return text;
}
template <int N>
struct Counter {
  // Calls counted for a test.
  static inline int hits[N];
};
int Count() { return ++Counter<3>::hits[0]; }
}  // namespace zt
''',
    },
    'platform/libzt_plat_kernel.a': {
        'platform/kernel/clock.cpp': '''#include <mutex>
namespace plat {
namespace {
struct ClockRecord { std::mutex mutex; long ticks = 0; };
ClockRecord& ClockState() {
  static auto* state = new ClockRecord();
  return *state;
}
}  // namespace
long Ticks() { return ++ClockState().ticks; }
}  // namespace plat
''',
    },
    'game/libzt_game.a': {
        'game/game_state.cpp': '''namespace game {
struct GameState { int laps; };
namespace {
GameState g_game;
}  // namespace
GameState& GameCore() { return g_game; }
}  // namespace game
''',
    },
}

DOC = '''# Architecture

| record | accessor | object | file | what it holds |
|---|---|---|---|---|
| `BaseState` | `BaseCore()` | `g_base` | `engine/base/base_state.cpp` | base |
| `ClockRecord` | `ClockState()` | `ClockState()::state` | `platform/kernel/clock.cpp` | the clocks |
| `GameState` | `GameCore()` | `g_game` | `game/game_state.h` | the game's, defined beside its header |

| file | variable | kind | why |
|---|---|---|---|
| `engine/base/base_state.cpp` | `g_endHook` | hook | the layer above fills it |
| `engine/base/base_state.cpp` | `t_worker` | thread-local | per thread |
| `engine/base/base_state.cpp` | `Name()::text`, `Counter<>::hits` | built once | made on first use |
'''


# Each case changes one file of the tree (or the doc) and expects one line.
PLANTED = '''namespace zt {
int g_planted;
int Planted() { return ++g_planted; }
}  // namespace zt
'''
# A name the tables give another file of the same library, defined again
# without a comment (a namespace of its own, so that the library still
# compiles as one unit).
REUSED = '''namespace zt {
namespace batch {
int NAME = 0;
}  // namespace batch
int Batches() { return ++batch::NAME; }
}  // namespace zt
'''
FAILING = [
    ('a mutable global the tables do not name', 'engine/base/planted.cpp', PLANTED,
     'engine/base/planted.cpp:2: g_planted (libzt_base.a) is mutable static storage that docs/architecture.md '
     'names neither in a record nor as state outside the records'),
    ('a mutable global of the game the tables do not name', 'game/presentation/planted.cpp',
     PLANTED.replace('namespace zt', 'namespace game'),
     'game/presentation/planted.cpp:2: g_planted (libzt_game.a) is mutable static storage that '
     'docs/architecture.md names neither in a record nor as state outside the records'),
    ('a variable of the outside table defined again in another file of its library', 'engine/base/batch.cpp',
     REUSED.replace('NAME', 'g_endHook'),
     'engine/base/batch.cpp:3: g_endHook (libzt_base.a) is mutable static storage that docs/architecture.md '
     'names neither in a record nor as state outside the records'),
    ('a record\'s object defined again in another file of its library', 'engine/base/batch.cpp',
     REUSED.replace('NAME', 'g_base'),
     'engine/base/batch.cpp:3: g_base (libzt_base.a) is mutable static storage that docs/architecture.md '
     'names neither in a record nor as state outside the records'),
    ('a variable whose definition no source shows as the check reads one', 'engine/base/hidden.cpp',
     'namespace zt {\n#define ZT_COUNTER(name) int g_##name\nZT_COUNTER(hidden);\nint Hidden() { return ++g_hidden; }\n'
     '}  // namespace zt\n',
     'engine/base:0: g_hidden (libzt_base.a) is mutable static storage that no file of engine/base defines as the '
     'check reads a definition'),
    ('a function\'s static the tables do not name', 'platform/kernel/cache.cpp',
     'namespace plat {\nint Hits() {\n  static int hits;\n  return ++hits;\n}\n}  // namespace plat\n',
     'platform/kernel/cache.cpp:3: Hits()::hits (libzt_plat_kernel.a) is mutable static storage that '
     'docs/architecture.md names neither in a record nor as state outside the records'),
    ('a name no library defines any more', 'docs/architecture.md',
     DOC + '| `engine/base/base_state.cpp` | `g_gone` | knob | a test sets it |\n',
     'docs/architecture.md:14: g_gone is not defined in engine/base/base_state.cpp'),
    ('a record no library defines any more', 'docs/architecture.md',
     DOC.replace('| `GameState` |', '| `OldState` | `OldCore()` | `g_old` | `engine/base/old.h` | gone |\n| `GameState` |'),
     'docs/architecture.md:7: g_old (engine/base) is named but no library defines it'),
    ('a variable outside the records without a comment', 'engine/base/base_state.cpp',
     SOURCES['engine/base/libzt_base.a']['engine/base/base_state.cpp'].replace(
         '// The worker this thread is (per thread).\n', ''),
     'engine/base/base_state.cpp:9: t_worker has no comment beside its definition saying why'),
    ('a kind outside the list', 'docs/architecture.md', DOC.replace('| thread-local |', '| convenience |'),
     'docs/architecture.md:12: kind "convenience" is none of built once, family state, handle, hook, knob, seam, '
     'signal, thread-local'),
]

_compiled = {}


def compiled(source):
    """The object file of one source, compiled once per source."""
    if source not in _compiled:
        with tempfile.TemporaryDirectory() as work:
            cpp, obj = os.path.join(work, 'a.cpp'), os.path.join(work, 'a.o')
            with open(cpp, 'w', encoding='utf-8') as f:
                f.write(source)
            subprocess.run(['c++', '-std=c++20', '-c', '-O2', cpp, '-o', obj], check=True)
            with open(obj, 'rb') as f:
                _compiled[source] = f.read()
    return _compiled[source]


# The library each source folder of the tree compiles into.
LIBRARY_OF = {'engine/base': 'engine/base/libzt_base.a', 'platform/kernel': 'platform/libzt_plat_kernel.a',
              'game': 'game/libzt_game.a', 'game/presentation': 'game/libzt_game.a'}


# The two ways a tree compiles its libraries: file by file (a developer's),
# and each library as one translation unit (CI's), whose one object does not
# say which file a symbol came from.
BUILDS = (('file by file', False), ('one unit per library', True))


def run_check(change=None, unity=False):
    """The check's status, output and error on the tree with one file
    changed or added (path, text), its libraries compiled file by file or
    each as one unit."""
    sources = {lib: dict(files) for lib, files in SOURCES.items()}
    doc = DOC
    if change:
        path, text = change
        if path == 'docs/architecture.md':
            doc = text
        else:
            sources[LIBRARY_OF[os.path.dirname(path)]][path] = text
    with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as build:
        write_tree(root, {'docs/architecture.md': doc, **{p: t for files in sources.values() for p, t in files.items()}})
        for lib, files in sources.items():
            objects = []
            for n, text in enumerate(['\n'.join(files.values())] if unity else files.values()):
                objects.append(os.path.join(build, f'{n}.o'))
                with open(objects[-1], 'wb') as f:
                    f.write(compiled(text))
            os.makedirs(os.path.dirname(os.path.join(build, lib)), exist_ok=True)
            subprocess.run(['ar', 'qc', os.path.join(build, lib), *objects], check=True)
            for obj in objects:
                os.remove(obj)
        done = subprocess.run([sys.executable, CHECK, build, '--root', root], capture_output=True, text=True,
                              check=False)
    return done.returncode, done.stdout, done.stderr


class CheckStateTest(unittest.TestCase):
    def test_tables_that_name_every_mutable_static_pass(self):
        for build, unity in BUILDS:
            with self.subTest(build):
                self.assertEqual(run_check(unity=unity), (0, 'state: every mutable static is in the tables\n', ''))

    def test_each_fault_fails_the_check_with_its_line(self):
        for name, path, text, line in FAILING:
            for build, unity in BUILDS:
                with self.subTest(name, build=build):
                    self.assertEqual(run_check((path, text), unity),
                                     (1, line + '\n', '1 finding(s) of state outside the tables\n'))

    def test_a_tree_without_libraries_is_refused(self):
        with tempfile.TemporaryDirectory() as build:
            done = subprocess.run([sys.executable, CHECK, build], capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 2)


if __name__ == '__main__':
    unittest.main()
