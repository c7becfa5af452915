#!/usr/bin/env python3
"""The unreferenced-function check against small trees: what a source, a test,
a benchmark or the function's own file uses passes; a function named only in
its own definition, its declaration, a comment or a string is listed."""
import os
import subprocess
import sys
import tempfile
import unittest

from script_trees import SCRIPTS, run_on_tree, write_tree

CHECK = os.path.join(SCRIPTS, 'find_unreferenced.py')

# Every function here is used one way or another.
USED = {
    'engine/base/text.h': 'namespace zt {\nint CopyText(char* to, const char* from);\nint TextLength(const char* text);\n'
                          'int OnlyTested();\nint OnlyMeasured();\nint Poll();\n}  // namespace zt\n',
    'engine/base/text.cpp': '#include "engine/base/text.h"\nnamespace zt {\n'
                            'namespace {\nint Helper(int x) { return x + 1; }\n}  // namespace\n'
                            'int CopyText(char* to, const char* from) { return Helper(*to = *from); }\n'
                            'int TextLength(const char* text) {\n  int n = 0;\n  while (text[n]) ++n;\n  return n;\n}\n'
                            'int OnlyTested() { return 1; }\nint OnlyMeasured() { return 2; }\n'
                            'int Poll() { return 3; }\n}  // namespace zt\n',
    'engine/base/table.cpp': '#include "engine/base/text.h"\nnamespace zt {\n'
                             'struct Entry { int (*length)(const char*); };\nconst Entry kEntry{&TextLength};\n'
                             '}  // namespace zt\n',
    'platform/kernel/objects.h': 'namespace plat {\nstruct Object {\n  virtual ~Object() = default;\n'
                                 '  virtual int Wait(int ms) = 0;\n  virtual int Poll() = 0;\n};\n}  // namespace plat\n',
    'platform/kernel/objects.cpp': '#include "platform/kernel/objects.h"\nnamespace plat {\n'
                                   'struct Event : Object {\n  Event() {}\n  int Wait(int ms) override { return ms; }\n'
                                   '  int Poll() override { return zt::Poll(); }\n  bool operator==(const Event&) const '
                                   '{ return true; }\n};\n}  // namespace plat\n',
    'game/vantorel_main.cpp': '#include "engine/base/text.h"\nint main() {\n  char c = 0;\n'
                              '  return zt::CopyText(&c, "x");\n}\n',
    'tests/base/text_test.cpp': '#include "engine/base/text.h"\nint Check() { return zt::OnlyTested(); }\n',
    'bench/text_bench.cpp': '#include "engine/base/text.h"\nint Measure() { return zt::OnlyMeasured(); }\n',
}

# Each case adds one file; the check lists the one function at that line.
UNUSED = [
    ('a function no file names again', 'engine/base/dead.cpp', 'namespace zt {\nint Dead() { return 0; }\n}\n',
     'engine/base/dead.cpp:2: Dead'),
    ('a function named only in a comment and a string', 'game/race/lap.cpp',
     '// Lap() counts laps.\nint Lap() { return 0; }\nconst char* kName = "Lap";\n'
     'const char* kRaw = R"x(Lap())x";\n', 'game/race/lap.cpp:2: Lap'),
    ('an inline member function of a tool', 'tools/shader_pack/pack.h',
     'struct Pack {\n  int size;\n  int Size() const { return size; }\n};\n', 'tools/shader_pack/pack.h:3: Size'),
    ('a function declared and defined, and named nowhere else', 'platform/gdi/dib.cpp',
     'namespace plat {\nint Unused(int x);\nint Unused(int x) { return x; }\n}\n', 'platform/gdi/dib.cpp:3: Unused'),
]


def run_check(files):
    return run_on_tree('find_unreferenced.py', files)


class FindUnreferencedTest(unittest.TestCase):
    def test_a_tree_whose_functions_are_all_used_passes(self):
        self.assertEqual(run_check(USED), (0, 'unreferenced functions: none\n'))

    def test_each_unused_function_is_listed(self):
        for name, path, text, line in UNUSED:
            with self.subTest(name):
                self.assertEqual(run_check({**USED, path: text}), (1, line + '\n'))

    def test_a_function_used_by_one_file_alone_is_listed_when_that_use_goes(self):
        for path, name in [('tests/base/text_test.cpp', 'OnlyTested'), ('bench/text_bench.cpp', 'OnlyMeasured'),
                           ('engine/base/table.cpp', 'TextLength')]:
            with self.subTest(name):
                code, out = run_check({**USED, path: ''})
                self.assertEqual(code, 1)
                self.assertEqual([line.split(': ')[1] for line in out.splitlines()], [name])

    def test_the_command_fails_with_one_line_per_function(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**USED, 'engine/base/dead.cpp': 'int A() { return 0; }\nint B() { return 1; }\n'})
            done = subprocess.run([sys.executable, CHECK, '--root', root], capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout.splitlines(), ['engine/base/dead.cpp:1: A', 'engine/base/dead.cpp:2: B'])
        self.assertEqual(done.stderr, '2 unreferenced function(s)\n')


if __name__ == '__main__':
    unittest.main()
