"""Owns the tray watcher name on the test desktop's session bus and appends
the state of every picture that the app's tray item shows ("idle",
"recording", "transcribing"), one per line, to a file.

    /usr/bin/python3 tray_states.py LOG

Writes LOG.ready once the name is owned. Needs Debian's /usr/bin/python3
with python3-dbus and python3-gi.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tray"))

import dbus  # noqa: E402
from gi.repository import GLib  # noqa: E402
from tray_session import ITEM, PROPS, Watcher  # noqa: E402

log_path = sys.argv[1]
bus = dbus.SessionBus()
watcher = Watcher(bus)
followed = set()


def record(name, path):
    icon = str(bus.get_object(name, path).Get(ITEM, "IconName", dbus_interface=PROPS))
    # The pictures are named <tray id>-<state>.png.
    state = os.path.basename(icon).rsplit("-", 1)[-1].removesuffix(".png")
    with open(log_path, "a", encoding="utf-8") as log:
        log.write(state + "\n")


def follow_new_items():
    for sender, service in list(watcher.items):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        if (sender, path) in followed:
            continue
        followed.add((sender, path))
        bus.add_signal_receiver(lambda *_, s=sender, p=path: record(s, p), signal_name="NewIcon",
                                dbus_interface=ITEM, bus_name=sender, path=path)
        record(sender, path)
    return True


GLib.timeout_add(50, follow_new_items)
open(log_path + ".ready", "w").close()
GLib.MainLoop().run()
