#!/usr/bin/env python3
"""Prints the wall-clock time (ms since the epoch) at which FILE is first
opened, then exits. Prints "watching" once the watch is in place.

  bench/first_open.py FILE

The start-up benchmark uses it to see, without WebDriver, when the page's
first command reaches the app: the page lists the history as it starts, and
that opens the history file."""
import ctypes
import os
import sys
import time

IN_OPEN = 0x20
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init()
if fd < 0 or libc.inotify_add_watch(fd, os.fsencode(sys.argv[1]), IN_OPEN) < 0:
    sys.exit(f"first_open: cannot watch {sys.argv[1]}: {os.strerror(ctypes.get_errno())}")
print("watching", flush=True)
os.read(fd, 4096)
print(f"{time.time() * 1000:.1f}", flush=True)
