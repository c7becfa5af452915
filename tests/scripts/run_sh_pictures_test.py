#!/usr/bin/env python3
"""scripts/run.sh's headless run on the built program and data, once for
each --wait of a table: the default, and one past the attract demo's start
(the idle title starts it after 1,200 frames, 20 s at 60 frames a second).
Each run, in a folder of its own, ends with status 0 and leaves the five
pictures, each an 800x600 PNG named by what it shows and none
"screenshot-not-...", and says which page it waits for and when each came,
in an order the game can take, and, after the first title, how long it
leaves the title idle before the keys.

With the default wait the keys come long before the demo: the title, the mode
and car pages, then a second start for the title and the demo. With the long
one the demo may come before the keys, and the run then goes through it: its
race pictured and ended with X, the title again, the mode and car pages; its
loading screen is pictured when the wait ended before the race began, and
the second start then is left out. A machine whose title runs slower than 60
frames a second may still be at the title when the wait ends: that run is
the default one, and the case says which way it went.

A sanitized tree runs the default wait alone (--default-wait-only): the
long wait adds run.sh's own way through the demo, which the plain tree
tries, and two more minutes of the whole game under the sanitizers.

  run_sh_pictures_test.py SOURCE_DIR GAME_DIR [--default-wait-only]
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

SOURCE_DIR = GAME_DIR = None

PICTURES = ['car-page', 'demo-loading', 'demo-race', 'mode-page', 'title']

# What each page is called in the run's lines, by a letter for the order.
PAGES = {
    'the title': 'T',
    'the mode page': 'M',
    'the car page': 'C',
    "the attract demo's loading screen": 'L',
    "the attract demo's race": 'R',
}

# The orders of the pages shown, by the --wait of the case. The keys before
# the demo, then a second start for the demo; or the demo first (from its
# loading screen, or from its race with the loading screen left to a second
# start), ended with X, then the title and the keys.
KEYS_FIRST = 'TMCTLR'
DEMO_FIRST = ('TLRTMC', 'TRTMCTLR')
DEFAULT_WAIT = 3  # run.sh's, in seconds
WAITS = [
    (None, [KEYS_FIRST]),
    (25, [KEYS_FIRST, *DEMO_FIRST]),
]


def png_size(path):
    """A PNG's width and height from its header, or None for another file."""
    with open(path, 'rb') as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b'\x89PNG\r\n\x1a\n' or head[12:16] != b'IHDR':
        return None
    return struct.unpack('>II', head[16:24])


def run(folder, wait):
    """run.sh's headless run inside its own Xvfb on the program and data,
    linked into `folder`; its status and stdout (also written beside the
    folder, for a look after a failure)."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name in ('vantorel', 'GameData'):
        os.symlink(os.path.join(GAME_DIR, name), os.path.join(folder, name))
    command = ['xvfb-run', '-a', '-s', '-screen 0 1024x768x24 -noreset',
               os.path.join(SOURCE_DIR, 'scripts', 'run.sh'), '--headless-inside-xvfb', '--game', folder]
    if wait is not None:
        command += ['--wait', str(wait)]
    env = dict(os.environ, SDL_AUDIODRIVER='dummy', LIBGL_ALWAYS_SOFTWARE='1')
    p = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=900,
                       stdin=subprocess.DEVNULL)
    with open(folder + '.out', 'w') as f:
        f.write(p.stdout)
    return p.returncode, p.stdout


class Pictures(unittest.TestCase):

    def test_every_wait_leaves_the_five_pictures(self):
        for wait, orders in WAITS:
            with self.subTest(wait=wait or 'default'):
                folder = os.path.join(os.getcwd(), 'run_sh_pictures_wait_%s' % (wait or 'default'))
                status, out = run(folder, wait)
                print('--wait %s:\n%s' % (wait or 'default', out), flush=True)
                self.assertEqual(status, 0, 'run.sh ended with status %d' % status)
                found = sorted(f for f in os.listdir(folder) if f.startswith('screenshot-'))
                self.assertEqual(found, ['screenshot-%s.png' % p for p in PICTURES])
                for name in found:
                    self.assertEqual(png_size(os.path.join(folder, name)), (800, 600), name + ' is no 800x600 PNG')
                shown = ''.join(PAGES.get(m, '?') for m in re.findall(r'^Shown: (.*?) \(', out, re.M))
                self.assertIn(shown, orders, 'the pages shown, in order (T title, M mode page, C car page, '
                              'L the demo\'s loading screen, R its race)')
                print('--wait %s: %s' % (wait or 'default', 'the demo came first' if shown in DEMO_FIRST else
                                         'the keys came first'), flush=True)
                # The waits said, each up to its first " (": after the first
                # title, one for the title left idle before the keys.
                said = [line.split(' (')[0] for line in out.splitlines()
                        if line.startswith(('Waiting ', 'Shown: '))]
                idle = 'Waiting %d s at the idle title before the keys' % (wait or DEFAULT_WAIT)
                self.assertEqual(said[:3], ['Waiting for the title', 'Shown: the title', idle])
                if shown == KEYS_FIRST:
                    # Each page's two lines, the wait and the page shown.
                    want = []
                    for page in ('the title', 'the mode page', 'the car page', 'the title',
                                 "the attract demo's loading screen", "the attract demo's race"):
                        want += ['Waiting for ' + page, 'Shown: ' + page]
                    want.insert(2, idle)
                    self.assertEqual(said, want)


if __name__ == '__main__':
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    SOURCE_DIR, GAME_DIR = os.path.abspath(sys.argv.pop(1)), os.path.abspath(sys.argv.pop(1))
    if '--default-wait-only' in sys.argv:
        sys.argv.remove('--default-wait-only')
        WAITS[:] = [(wait, orders) for wait, orders in WAITS if wait is None]
    unittest.main()
