#!/usr/bin/env python3
"""Small X11 helper for scripts/run.sh, on libX11 and libXtst through ctypes.

  xwindow.py check              exit 0 when $DISPLAY can be opened, else 1
  xwindow.py wait NAME SECONDS  waits until a window titled NAME exists
  xwindow.py key KEYSYM...      presses each key for 0.4 s (XTest), long enough
                                for a slow software-rendered frame to see it
  xwindow.py close NAME         asks the window to close (WM_DELETE_WINDOW), as
                                a window manager's close button does
  xwindow.py id NAME            prints the id of the window titled NAME
"""
import ctypes
import ctypes.util
import sys
import time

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


class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]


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
        xtst = ctypes.CDLL(ctypes.util.find_library('Xtst') or 'libXtst.so.6')
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        for key in argv[2:]:
            code = x11.XKeysymToKeycode(d, x11.XStringToKeysym(key.encode()))
            xtst.XTestFakeKeyEvent(d, code, 1, 0)
            x11.XFlush(d)
            time.sleep(0.4)
            xtst.XTestFakeKeyEvent(d, code, 0, 0)
            x11.XFlush(d)
            time.sleep(0.2)
        return 0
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
