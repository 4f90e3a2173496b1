"""Test helpers for the tray over the private session bus.

The test owns org.kde.StatusNotifierWatcher, the name a desktop's tray host
owns, so the real app's indicator registers with it; the test then reads the
item's properties and its menu, and clicks menu items, over real D-Bus.
Needs Debian's /usr/bin/python3 with python3-dbus and python3-gi.
"""

import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"
APP_WRAPPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e",
                           "app-wrapper.sh")


def wait_until(predicate, timeout=30.0, what="condition"):
    """Runs the main loop until predicate() is truthy; returns its value."""
    ctx = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while True:
        while ctx.pending():
            ctx.iteration(False)
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        ctx.iteration(False)
        time.sleep(0.05)


class Watcher(dbus.service.Object):
    """A minimal StatusNotifierWatcher that records who registers."""

    def __init__(self, bus):
        self.bus = bus
        self.name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []  # (sender, object path or service name)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        self.items.append((str(sender), str(service)))
        self.StatusNotifierItemRegistered(f"{sender}{service}")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(
                [f"{s}{p}" for s, p in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    def item_of_process(self, pids):
        """The (bus name, path) of an item registered by one of pids."""
        daemon = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        for sender, service in self.items:
            try:
                pid = int(daemon.GetConnectionUnixProcessID(
                    sender, dbus_interface="org.freedesktop.DBus"))
            except dbus.DBusException:
                continue  # an app that has ended since
            if pid in pids:
                return sender, service if service.startswith("/") else "/StatusNotifierItem"
        return None


# The menu's items in order, by what they do; their labels follow the page's
# interface language.
MENU_ACTIONS = ("show", "hide", "quit")


class Item:
    """A registered tray item, read and clicked over D-Bus."""

    def __init__(self, bus, name, path):
        self.bus = bus
        self.obj = bus.get_object(name, path)
        self.name = name

    def prop(self, prop):
        return self.obj.Get(ITEM, prop, dbus_interface=PROPS)

    def props(self):
        return self.obj.GetAll(ITEM, dbus_interface=PROPS)

    def menu(self):
        return self.bus.get_object(self.name, self.prop("Menu"))

    def menu_items(self):
        """[(id, properties)] of the menu's top level, in order."""
        _, (_, _, children) = self.menu().GetLayout(0, -1, dbus.Array([], signature="s"),
                                                    dbus_interface=MENU)
        return [(int(c[0]), {str(k): v for k, v in c[1].items()}) for c in children]

    def labels(self):
        return [str(p.get("label")) for _, p in self.menu_items()]

    def click(self, action):
        """Clicks the item that does action ("show", "hide", "quit"), whatever
        language its label is in."""
        items = self.menu_items()
        if len(items) != len(MENU_ACTIONS):
            raise AssertionError(f"menu items {self.labels()!r}")
        item_id = items[MENU_ACTIONS.index(action)][0]
        self.menu().Event(item_id, "clicked", dbus.String("", variant_level=1),
                          dbus.UInt32(0), dbus_interface=MENU)


def read_png_rgba(path):
    """Decodes an 8-bit RGBA, non-interlaced PNG into (width, height, rows)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 6, 0), "not 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def pixel(rows, x, y):
    return tuple(rows[y][x * 4:x * 4 + 4])


def visible_main_windows(pid):
    """X11 ids of the mapped windows titled exactly "Quedra" of process pid
    (an app of an earlier test may still be ending)."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name",
                          "^Quedra$"], capture_output=True, text=True)
    return out.stdout.split()


# What a sanitizer prints at the head of a report.
SANITIZER_REPORT = re.compile(r"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|"
                              r"WARNING: ThreadSanitizer")
# Ending takes longer under a sanitizer or on a loaded machine (scripts/run-tests
# sets the factor).
SLOWDOWN = float(os.environ.get("QUEDRA_SLOWDOWN", "1"))


class ErrorWatch:
    """Passes a child's standard error on to ours and keeps the first
    sanitizer report in it."""

    def __init__(self, stream):
        self.report = ""
        self.text = []
        self.thread = threading.Thread(target=self._pump, args=(stream,), daemon=True)
        self.thread.start()

    def _pump(self, stream):
        for line in iter(stream.readline, b""):
            sys.stderr.buffer.write(line)
            sys.stderr.flush()
            text = line.decode(errors="replace")
            self.text.append(text)
            if not self.report and SANITIZER_REPORT.search(text):
                self.report = text
        stream.close()

    def printed(self, fragment):
        """Whether the child printed fragment so far."""
        return any(fragment in line for line in list(self.text))

    def check(self):
        """Fails when the child printed a sanitizer report."""
        self.thread.join(timeout=10)
        if self.report:
            raise AssertionError(f"the app printed a sanitizer report: {self.report.strip()}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    """The real app started by WebKitWebDriver, its page reachable by script."""

    def __init__(self, binary, env=None):
        """env: added to the driver's environment, which the app inherits.
        The driver starts the app through tests/e2e/app-wrapper.sh, which
        records how it ended; close() checks that end."""
        self.port = free_port()
        self.status_dir = tempfile.mkdtemp(prefix="quedra-app-")
        self.status = os.path.join(self.status_dir, "status")
        env = dict(os.environ, QUEDRA_AUTOMATION="1", QUEDRA_APP_BIN=binary,
                   QUEDRA_APP_STATUS=self.status, **(env or {}))
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.errors = ErrorWatch(self.driver.stderr)
        binary = APP_WRAPPER
        wait_until(self._ready, 30, "WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary}}}}
        self.session = self._call("POST", "/session", caps)["sessionId"]
        wait_until(lambda: self.execute("return !!(window.quedra && window.quedra.invoke)"),
                   30, "the page's bridge")

    def _ready(self):
        try:
            self._call("GET", "/status")
            return True
        except OSError:
            return False

    def _call(self, method, path, body=None):
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", method=method,
                                     data=json.dumps(body).encode() if body is not None else None,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as r:
            return json.loads(r.read() or b"{}").get("value")

    def execute(self, script, *args):
        return self._call("POST", f"/session/{self.session}/execute/sync",
                          {"script": script, "args": list(args)})

    def invoke(self, name, args=None):
        """{'ok': True, 'value': v} or {'ok': False, 'error': text} from the page's invoke."""
        script = ("const done = arguments[arguments.length - 1];"
                  "window.quedra.invoke(arguments[0], arguments[1]).then("
                  "  (value) => done({ok: true, value: value === undefined ? null : value}),"
                  "  (error) => done({ok: false, error: String(error)}));")
        return self._call("POST", f"/session/{self.session}/execute/async",
                          {"script": script, "args": [name, args or {}]})

    def choose_language(self, code):
        """Presses the page's flag button of the interface language code."""
        script = ("const b = document.querySelector(`button.flag[data-locale=\"${arguments[0]}\"]`);"
                  "if (b) b.click(); return !!b;")
        wait_until(lambda: self.execute(script, code), 30, f"the {code} flag")

    def app_pids(self):
        """The processes the driver started (the wrapper) and theirs (the app)."""
        pids, parents = set(), [self.driver.pid]
        for _ in range(3):
            out = subprocess.run(["pgrep", "-P", ",".join(map(str, parents))],
                                 capture_output=True, text=True)
            parents = [int(p) for p in out.stdout.split()]
            if not parents:
                break
            pids.update(parents)
        return pids

    def close(self):
        """Ends the session and the driver, waits for the app to end, and
        fails when it ended other than with exit code 0 or printed a
        sanitizer report. Once only."""
        if self.driver is None:
            return
        try:
            self._call("DELETE", f"/session/{self.session}")
        except OSError:
            pass
        self.driver.terminate()
        self.driver.wait(timeout=30)
        self.driver = None
        try:
            ended = wait_until(lambda: self._read_status(), 30 * SLOWDOWN,
                               "the app to end after its session")
        finally:
            shutil.rmtree(self.status_dir, ignore_errors=True)
        self.errors.check()
        if ended != "exit 0":
            raise AssertionError(f"the app ended with {ended}")

    def _read_status(self):
        try:
            with open(self.status) as f:
                return f.read().strip()
        except OSError:
            return ""
