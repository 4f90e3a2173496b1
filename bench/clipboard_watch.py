#!/usr/bin/env python3
"""Prints "watching", then the wall-clock time (ms since the epoch) of every
change of the X CLIPBOARD's owner, one line each, until killed.

The release-to-text benchmark waits on these lines instead of polling the
clipboard: a run of xclip every few milliseconds would take CPU from the
recognition it measures. XFixes reports every time a program takes the
clipboard, also when the same program takes it again."""
import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xfixes = ctypes.CDLL("libXfixes.so.3")
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
int_p = ctypes.POINTER(ctypes.c_int)
xfixes.XFixesQueryExtension.argtypes = [ctypes.c_void_p, int_p, int_p]
xfixes.XFixesQueryVersion.argtypes = [ctypes.c_void_p, int_p, int_p]
xfixes.XFixesSelectSelectionInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]

SET_SELECTION_OWNER_NOTIFY_MASK = 1
SELECTION_NOTIFY = 0  # XFixesSelectionNotify, counted from the extension's first event

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("clipboard_watch: cannot open the X display")
event_base, error_base = ctypes.c_int(), ctypes.c_int()
major, minor = ctypes.c_int(5), ctypes.c_int(0)
if not xfixes.XFixesQueryExtension(display, ctypes.byref(event_base), ctypes.byref(error_base)):
    sys.exit("clipboard_watch: the X server has no XFixes")
xfixes.XFixesQueryVersion(display, ctypes.byref(major), ctypes.byref(minor))
clipboard = x11.XInternAtom(display, b"CLIPBOARD", 0)
xfixes.XFixesSelectSelectionInput(display, x11.XDefaultRootWindow(display), clipboard,
                                  SET_SELECTION_OWNER_NOTIFY_MASK)
x11.XFlush(display)
print("watching", flush=True)
event = ctypes.create_string_buffer(192)  # an XEvent
while True:
    x11.XNextEvent(display, event)
    if ctypes.c_int.from_buffer(event).value == event_base.value + SELECTION_NOTIFY:
        print(f"{time.time() * 1000:.1f}", flush=True)
