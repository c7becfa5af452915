#!/usr/bin/env python3
"""Small X11 helper for scripts/run.sh, on libX11 and libXtst through ctypes.

  xwindow.py check              exit 0 when $DISPLAY can be opened, else 1
  xwindow.py wait NAME SECONDS  waits until a window titled NAME exists
  xwindow.py key KEYSYM...      presses each key for 0.4 s (XTest), long enough
                                for a slow software-rendered frame to see it
  xwindow.py close NAME         asks the window to close (WM_DELETE_WINDOW), as
                                a window manager's close button does
  xwindow.py id NAME            prints the id of the window titled NAME
  xwindow.py watch NAME SECONDS PAGES OUT WANT [FROM KEY]
                                looks at the window titled NAME until it shows
                                a page whose name matches the shell pattern
                                WANT (or one of several, comma-separated),
                                writes that look to OUT (PNG), prints the page
                                and exits 0; after SECONDS it writes the
                                last look to OUT, prints what that showed
                                ("unknown" for none of the pages) and exits 1.
                                With FROM and KEY, KEY is pressed when the
                                window shows the page FROM, and again while it
                                still shows it 1.5 s after the last press and
                                the game has shown four new frames since (four
                                looks that differ from the one before): a
                                press the game took is acted on within three
                                frames (the one under way, the one whose
                                message pass meets the press, the next), so
                                the game missed it. A still picture is a game
                                loading the next page, which a press made then
                                would skip.

PAGES lists the pages one a line, in the order they are tried:
    NAME ANCHOR X Y PICTURE
PICTURE is a PAM file (RGB_ALPHA) that the game draws with its top left
(ANCHOR "topleft") or its centre ("centre") at window pixel (X, Y); the page
shows when the picture's opaque pixels match the window's there. Only the
opaque pixels count, so what lies under a picture's clear or translucent
parts does not matter, and the 16-bit screen's rounding is allowed for by a
root-mean-square tolerance.
"""
import ctypes
import ctypes.util
import fnmatch
import struct
import sys
import time
import zlib

x11 = ctypes.CDLL(ctypes.util.find_library('X11') or 'libX11.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
x11.XSetErrorHandler.restype = ctypes.c_void_p
x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
ALL_PLANES, Z_PIXMAP = 0xFFFFFFFF, 2
# A window that goes away between two looks (the game ending) makes
# XGetImage fail with BadMatch; Xlib's default handler would end this
# program, so failed looks are just counted as no look.
X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)


class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage; the rest is only read by Xlib.
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int),
                ('depth', ctypes.c_int), ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int),
                ('red_mask', ctypes.c_ulong), ('green_mask', ctypes.c_ulong), ('blue_mask', ctypes.c_ulong)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int), ('width', ctypes.c_int), ('height', ctypes.c_int),
                ('pad', ctypes.c_long * 32)]


def open_display():
    d = x11.XOpenDisplay(None)
    if not d:
        sys.exit(1)
    return d


def find(d, window, name):
    title = ctypes.c_char_p()
    if x11.XFetchName(d, window, ctypes.byref(title)) and title.value is not None:
        found = title.value == name
        x11.XFree(title)
        if found:
            return window
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x11.XQueryTree(d, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                          ctypes.byref(count)):
        return None
    try:
        for i in range(count.value):
            w = find(d, children[i], name)
            if w:
                return w
    finally:
        if children:
            x11.XFree(children)
    return None


def press(d, keys):
    xtst = ctypes.CDLL(ctypes.util.find_library('Xtst') or 'libXtst.so.6')
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    for key in keys:
        code = x11.XKeysymToKeycode(d, x11.XStringToKeysym(key.encode()))
        xtst.XTestFakeKeyEvent(d, code, 1, 0)
        x11.XFlush(d)
        time.sleep(0.4)
        xtst.XTestFakeKeyEvent(d, code, 0, 0)
        x11.XFlush(d)
        time.sleep(0.2)


def look(d, window):
    """The window's picture as (width, height, RGB bytes), or None."""
    attributes = XWindowAttributes()
    if not x11.XGetWindowAttributes(d, window, ctypes.byref(attributes)):
        return None
    w, h = attributes.width, attributes.height
    p = x11.XGetImage(d, window, 0, 0, w, h, ALL_PLANES, Z_PIXMAP)
    if not p:
        return None
    image = XImage.from_address(p)
    try:
        if image.bits_per_pixel != 32 or image.red_mask != 0xFF0000 or image.blue_mask != 0xFF:
            sys.exit('xwindow.py: the display is not 24-bit true colour (use Xvfb -screen 0 WxHx24)')
        raw = ctypes.string_at(image.data, image.bytes_per_line * h)
        rgb = bytearray(w * h * 3)
        for y in range(h):
            row = raw[y * image.bytes_per_line:y * image.bytes_per_line + w * 4]
            at = y * w * 3
            rgb[at:at + w * 3:3] = row[2::4]
            rgb[at + 1:at + w * 3:3] = row[1::4]
            rgb[at + 2:at + w * 3:3] = row[0::4]
        return w, h, bytes(rgb)
    finally:
        x11.XFree(ctypes.c_void_p(image.data))
        x11.XFree(ctypes.c_void_p(p))


def read_pam(path):
    """A PAM picture as (width, height, RGBA bytes)."""
    with open(path, 'rb') as f:
        data = f.read()
    header, _, body = data.partition(b'ENDHDR\n')
    fields = dict(line.split(b' ', 1) for line in header.split(b'\n')[1:] if b' ' in line)
    w, h, depth = int(fields[b'WIDTH']), int(fields[b'HEIGHT']), int(fields[b'DEPTH'])
    if depth != 4 or int(fields[b'MAXVAL']) != 255:
        sys.exit('xwindow.py: %s is not an 8-bit RGB_ALPHA PAM file' % path)
    return w, h, body[:w * h * 4]


class Page:
    TOLERANCE = 0.08  # root mean square of the opaque pixels' differences, 1 = full scale

    def __init__(self, line):
        self.name, anchor, x, y, path = line.split()
        self.width, self.height, rgba = read_pam(path)
        x, y = int(x), int(y)
        if anchor == 'centre':
            x, y = x - self.width // 2, y - self.height // 2
        self.left, self.top = x, y
        # Every other pixel of every other row is plenty to tell the pages
        # apart, and keeps a look short.
        self.points = [(px, py, rgba[(py * self.width + px) * 4:(py * self.width + px) * 4 + 3])
                       for py in range(0, self.height, 2) for px in range(0, self.width, 2)
                       if rgba[(py * self.width + px) * 4 + 3] == 255]

    def shows(self, picture):
        w, h, rgb = picture
        if not self.points or self.left < 0 or self.top < 0 or self.left + self.width > w or \
                self.top + self.height > h:
            return False
        total = 0
        for px, py, want in self.points:
            at = ((self.top + py) * w + self.left + px) * 3
            for c in range(3):
                total += (rgb[at + c] - want[c]) ** 2
        return total / (3 * len(self.points) * 255 * 255) < self.TOLERANCE ** 2


def write_png(path, picture):
    w, h, rgb = picture
    rows = b''.join(b'\0' + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows, 6)) + chunk(b'IEND', b''))


def watch(d, name, seconds, pages_file, out, want, source=None, key=None):
    with open(pages_file) as f:
        pages = [Page(line) for line in f if line.strip()]
    deadline = time.monotonic() + seconds
    pressed = None
    drawn = 0  # looks since the last press that differ from the one before
    last, seen = None, 'nothing'
    while True:
        window = find(d, x11.XDefaultRootWindow(d), name)
        if not window and last:
            print('no window')  # the game ended
            return 1
        picture = look(d, window) if window else None
        if picture:
            if last is not None and picture != last:
                drawn += 1
            last = picture
            seen = next((p.name for p in pages if p.shows(picture)), 'unknown')
            if any(fnmatch.fnmatchcase(seen, w) for w in want.split(',')):
                write_png(out, picture)
                print(seen)
                return 0
            if key and seen == source and (pressed is None or
                                           (time.monotonic() - pressed >= 1.5 and drawn >= 4)):
                press(d, [key])
                pressed = time.monotonic()
                drawn = 0
                continue
        if time.monotonic() >= deadline:
            if last:
                write_png(out, last)
            print(seen)
            return 1
        time.sleep(0.1)  # between two looks


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command = argv[1]
    d = open_display()
    if command == 'check':
        return 0
    if command == 'wait':
        name, limit = argv[2].encode(), time.time() + float(argv[3])
        while time.time() < limit:
            if find(d, x11.XDefaultRootWindow(d), name):
                return 0
            time.sleep(0.2)
        return 1
    if command == 'key':
        press(d, argv[2:])
        return 0
    if command == 'watch' and len(argv) in (7, 9):
        x11.XSetErrorHandler(X_ERROR_HANDLER)
        return watch(d, argv[2].encode(), float(argv[3]), *argv[4:])
    if command == 'id':
        w = find(d, x11.XDefaultRootWindow(d), argv[2].encode())
        if not w:
            return 1
        print(hex(w))
        return 0
    if command == 'close':
        w = find(d, x11.XDefaultRootWindow(d), argv[2].encode())
        if not w:
            return 1
        e = XEvent()
        e.xclient.type = 33  # ClientMessage
        e.xclient.window = w
        e.xclient.message_type = x11.XInternAtom(d, b'WM_PROTOCOLS', 0)
        e.xclient.format = 32
        e.xclient.data[0] = x11.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
        x11.XSendEvent(d, w, 0, 0, ctypes.byref(e))
        x11.XFlush(d)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
