#!/usr/bin/env python3
"""scripts/run.sh as a new user meets it, on a copy of the scripts with a
stand-in cmake that notes what it is asked and shows ninja's progress lines:
the run builds the program and its data only, shows the build's progress,
says in its first line, before the packages and the configuration, how long a
first build takes (the figure the README gives), and says what runs while
the configuration's output is kept back.
Then the display check against a real X server (Xvfb) that refuses the
connection for want of authorisation: the run says what the X library was
told, not that no server is there.

  run_sh_test.py [GAME_DIR]   with GAME_DIR (build/game), the program itself
                              is started on the refusing server too, on a
                              display with no server and with no display
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GAME_DIR = None

# A stand-in for cmake: notes its arguments; the configuration says so on
# stderr (its stdout is kept back), and a build prints two ninja progress
# lines and fails, so that the run ends there.
CONFIGURING_LINE = 'cmake: configuring'
CMAKE = '''#!/bin/sh
echo "$*" >> "{log}"
case "$1" in
  --build) echo "[1/2] Building CXX object game/CMakeFiles/vantorel.dir/vantorel_main.cpp.o"
           echo "[2/2] Linking CXX executable game/vantorel"
           exit 3 ;;
esac
echo "%s" >&2
exit 0
''' % CONFIGURING_LINE


# What the stand-in package installer says; the real one installs the
# packages run.sh needs before it configures the tree.
INSTALL_DEPS_LINE = 'install-deps.sh: every package is installed'


def executable(path, text):
    with open(path, 'w') as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


class Tree:
    """A copy of the run script and its helpers, the package installer made a
    no-op, and a stand-in cmake first on the PATH."""

    def __init__(self, case):
        self.dir = tempfile.TemporaryDirectory(prefix='zt_run_sh_')
        case.addCleanup(self.dir.cleanup)
        self.root = self.dir.name
        os.makedirs(os.path.join(self.root, 'scripts'))
        for name in ('run.sh', 'build.sh', 'xwindow.py'):
            shutil.copy2(os.path.join(ROOT, 'scripts', name), os.path.join(self.root, 'scripts', name))
        executable(os.path.join(self.root, 'scripts', 'install-deps.sh'), '#!/bin/sh\necho "%s"\n' % INSTALL_DEPS_LINE)
        self.bin = os.path.join(self.root, 'bin')
        os.makedirs(self.bin)
        self.log = os.path.join(self.root, 'cmake-calls')
        executable(os.path.join(self.bin, 'cmake'), CMAKE.format(log=self.log))

    def run(self, env_changes, merged=False):
        """The run's status, stdout and stderr; merged, stderr is written
        into stdout as it comes, so that the two keep their order."""
        env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'CI')}
        env['PATH'] = self.bin + os.pathsep + env['PATH']
        env.update(env_changes)
        p = subprocess.run([os.path.join(self.root, 'scripts', 'run.sh')], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT if merged else subprocess.PIPE, text=True, timeout=120,
                           stdin=subprocess.DEVNULL)
        return p.returncode, p.stdout, p.stderr or ''

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()


def first_build_minutes():
    """The figure run.sh says before a first build."""
    with open(os.path.join(ROOT, 'scripts', 'run.sh')) as f:
        found = re.search(r'^first_build_minutes=(\d+)$', f.read(), re.M)
    return found and found.group(1)


class TheBuild(unittest.TestCase):

    def test_a_first_run_builds_the_game_only_and_shows_its_progress(self):
        tree = Tree(self)
        status, out, err = tree.run({})
        self.assertEqual(status, 3, 'the build failed, so the run ends with its status\n' + out + err)
        builds = [c for c in tree.calls() if c.startswith('--build')]
        self.assertEqual(len(builds), 1, tree.calls())
        targets = builds[0].split('--target', 1)[1].split() if '--target' in builds[0] else []
        self.assertEqual(sorted(targets), ['vantorel', 'zt_gamedata_files'], builds[0])
        self.assertIn('[1/2] Building CXX object', out, 'ninja\'s progress is not shown')
        minutes = first_build_minutes()
        self.assertTrue(minutes, 'run.sh names no first-build figure')
        self.assertIn('a first build takes about %s minutes' % minutes, out.splitlines()[0],
                      'the note is the run\'s first line')
        note = out.find('a first build takes')
        packages = out.find(INSTALL_DEPS_LINE)
        self.assertGreaterEqual(packages, 0, out)
        self.assertLess(note, packages, 'the note comes before the packages and the configuration')
        self.assertLess(note, out.find('[1/2]'), 'the note comes before the build')
        self.assertEqual(out.count('first build takes'), 1)

    def test_a_line_says_what_runs_while_cmake_configures(self):
        tree = Tree(self)
        status, out, _ = tree.run({}, merged=True)
        self.assertEqual(status, 3, out)
        lines = out.splitlines()
        said = [i for i, line in enumerate(lines) if line.startswith('Configuring the build in build/')]
        self.assertEqual(len(said), 1, 'one line says the configuration runs\n' + out)
        self.assertIn(CONFIGURING_LINE, lines, out)
        self.assertLess(lines.index(INSTALL_DEPS_LINE), said[0], 'the packages come first\n' + out)
        self.assertEqual(lines[said[0] + 1], CONFIGURING_LINE, 'the line comes right before the configuration\n' + out)

    def test_a_built_program_builds_again_without_the_note(self):
        tree = Tree(self)
        game = os.path.join(tree.root, 'build', 'game')
        os.makedirs(game)
        executable(os.path.join(game, 'vantorel'), '#!/bin/sh\nexit 0\n')
        status, out, err = tree.run({})
        self.assertEqual(status, 3, out + err)
        self.assertNotIn('first build', out)
        self.assertIn('[2/2] Linking', out)

    def test_the_readme_gives_the_same_figure(self):
        minutes = first_build_minutes()
        self.assertTrue(minutes, 'run.sh names no first-build figure')
        with open(os.path.join(ROOT, 'README.md')) as f:
            readme = ' '.join(f.read().split())
        self.assertTrue('about %s minutes' % minutes in readme, 'the README does not say "about %s minutes"' % minutes)


class RefusingServer:
    """An Xvfb that wants a cookie; clients get none."""

    def __init__(self, folder):
        self.folder = folder
        cookie = os.path.join(folder, 'server-cookie')
        subprocess.run(['xauth', '-q', '-f', cookie, 'add', ':0', 'MIT-MAGIC-COOKIE-1', os.urandom(16).hex()],
                       check=True, capture_output=True)
        read, write = os.pipe()
        # -displayfd: the server picks a free display and writes its number
        # there once it accepts connections.
        self.process = subprocess.Popen(['Xvfb', '-displayfd', str(write), '-auth', cookie, '-nolisten', 'tcp',
                                         '-screen', '0', '1024x768x24'], pass_fds=(write,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as r:
            self.display = ':' + r.readline().strip()
        self.no_cookie = os.path.join(folder, 'no-cookie')
        open(self.no_cookie, 'w').close()

    def close(self):
        self.process.terminate()
        self.process.wait()


@unittest.skipUnless(shutil.which('Xvfb') and shutil.which('xauth'), 'needs Xvfb and xauth')
class TheDisplay(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix='zt_display_')
        self.addCleanup(self.folder.cleanup)
        self.server = RefusingServer(self.folder.name)
        self.addCleanup(self.server.close)
        self.assertNotEqual(self.server.display, ':', 'Xvfb did not start')

    def test_a_server_that_refuses_is_not_called_absent(self):
        tree = Tree(self)
        status, out, err = tree.run({'DISPLAY': self.server.display, 'XAUTHORITY': self.server.no_cookie})
        self.assertEqual(status, 1, out + err)
        self.assertEqual(tree.calls(), [], 'nothing is built for a display that cannot be opened')
        lines = err.splitlines()
        self.assertEqual(len(lines), 1, err)
        self.assertIn('cannot open the display "%s"' % self.server.display, lines[0])
        self.assertIn('Authorization required', lines[0])
        self.assertNotIn('no X server', lines[0])

    def test_no_server_at_all_is_said_so(self):
        tree = Tree(self)
        # The refusing server's number plus a thousand: nothing listens there.
        nobody = ':%d' % (int(self.server.display[1:]) + 1000)
        status, out, err = tree.run({'DISPLAY': nobody})
        self.assertEqual(status, 1, out + err)
        self.assertEqual(err.strip(), 'run.sh: cannot open the display "%s" (no X server answers there); unset '
                         'DISPLAY to run inside Xvfb' % nobody)

    def run_program(self, display):
        """The program started directly on the display; its status and
        stderr (see run_game)."""
        return run_game(self.folder.name, {'DISPLAY': display, 'XAUTHORITY': self.server.no_cookie})

    def test_the_program_says_the_server_refused_it(self):
        status, err = self.run_program(self.server.display)
        self.assertEqual(status, 255, err)
        # One line, which names the reason the server gave: the X library's
        # own words (and the empty line it writes after them) are not shown.
        self.assertEqual(err, 'window: the X server at "%s" refused the program: Authorization required, but no '
                         'authorization protocol specified; no window can be shown\n' % self.server.display)

    def test_the_program_says_no_server_is_there(self):
        nobody = ':%d' % (int(self.server.display[1:]) + 1000)
        status, err = self.run_program(nobody)
        self.assertEqual(status, 255, err)
        self.assertEqual(err, 'window: no X server at "%s"; no window can be shown\n' % nobody)


def run_game(folder, env_changes):
    """The program started directly in a folder of its own with the built
    data, with the environment's display variables and SDL's video driver
    replaced by env_changes; its status and stderr. A program that went on
    without a window would meet the time limit."""
    if not GAME_DIR:
        raise unittest.SkipTest('the program\'s folder is not given')
    work = os.path.join(folder, 'game')
    os.makedirs(work, exist_ok=True)
    if not os.path.lexists(os.path.join(work, 'GameData')):
        os.symlink(os.path.join(GAME_DIR, 'GameData'), os.path.join(work, 'GameData'))
    env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'SDL_VIDEODRIVER')}
    env.update(env_changes, SDL_AUDIODRIVER='dummy')
    p = subprocess.run([os.path.join(GAME_DIR, 'vantorel')], cwd=work, env=env, capture_output=True, text=True,
                       timeout=60, stdin=subprocess.DEVNULL)
    return p.returncode, p.stderr


class NoDisplay(unittest.TestCase):
    """The program started with no display named at all: it ends at once,
    saying so, rather than run on unseen through SDL's offscreen driver."""

    def test_the_program_says_there_is_no_display(self):
        folder = tempfile.TemporaryDirectory(prefix='zt_no_display_')
        self.addCleanup(folder.cleanup)
        status, err = run_game(folder.name, {})
        self.assertEqual(status, 255, err)
        self.assertEqual(err, 'window: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so no '
                         'window can be shown; scripts/run.sh runs the game inside Xvfb\n')

if __name__ == '__main__':
    if len(sys.argv) > 1 and not sys.argv[1].startswith('-'):
        GAME_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
