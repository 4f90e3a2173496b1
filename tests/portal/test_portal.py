#!/usr/bin/python3
"""A desktop portal for the tests, on the test desktop's private session bus.

Owns org.freedesktop.portal.Desktop and offers, on
/org/freedesktop/portal/desktop, what a desktop session's portal would:

  org.freedesktop.host.portal.Registry   Register(s app_id, a{sv} options)
  org.freedesktop.portal.GlobalShortcuts CreateSession, BindShortcuts,
      ListShortcuts, ConfigureShortcuts (version 2), the signals Activated,
      Deactivated and ShortcutsChanged, and the property `version`
  org.freedesktop.portal.RemoteDesktop   (only with --remote-desktop)
      CreateSession, SelectDevices, Start, NotifyKeyboardKeycode (version 2),
      the properties `version` and AvailableDeviceTypes (7: keyboard,
      pointer, touchscreen)

with Request objects (Response codes 0 success, 1 cancelled by the user,
2 other) and Session objects, as the published interface XML describes.
Every call is written as one JSON line to --log. The test drives the
"desktop" through io.github.quedra.TestPortal on /io/github/quedra/TestPortal:
Activate(s id), Deactivate(s id), Retrigger(s trigger), CloseSessions() (the
desktop ends every session: Session.Closed).

Start shows the desktop's permission dialog (logged as dialog=true) unless
SelectDevices brought a restore token this portal handed out, which it then
accepts without one; a token is good once, and Start hands out a new one.

Dies with the process that started it (PR_SET_PDEATHSIG).
"""

import argparse
import ctypes
import json
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REGISTRY = "org.freedesktop.host.portal.Registry"
REMOTE = "org.freedesktop.portal.RemoteDesktop"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
PROPERTIES = "org.freedesktop.DBus.Properties"
CONTROL = "io.github.quedra.TestPortal"
CONTROL_PATH = "/io/github/quedra/TestPortal"

options = None
log_file = None


def log(call, **fields):
    log_file.write(json.dumps({"call": call, **fields}, ensure_ascii=False) + "\n")
    log_file.flush()


def sender_part(sender):
    return sender.lstrip(":").replace(".", "_")


def plain(value):
    """A dbus-python value as plain JSON-able Python."""
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (int, float)):
        return value
    return str(value)


class Request(dbus.service.Object):
    """One request: answers its Response once, or is closed."""

    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path
        self.done = False

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        log("Request.Close", path=self.path)
        self.done = True
        self.remove_from_connection()

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass

    def answer(self, code, results, delay_ms=10):
        """Sends the response after the method's reply has gone out; with
        --other-handle, as an older portal may, before it."""

        def send():
            if not self.done:
                self.done = True
                self.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
                self.remove_from_connection()
            return False

        if options.other_handle:
            send()
        else:
            GLib.timeout_add(delay_ms, send)


class Session(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path
        self.shortcuts = []  # [(id, {description, trigger_description})]
        self.devices = 0  # RemoteDesktop: the device types selected
        self.restore_token = ""  # RemoteDesktop: the token SelectDevices brought
        self.started = False

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        log("Session.Close", path=self.path)
        sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass


sessions = {}
serial = [0]


def new_request(bus, sender, options_dict):
    token = str(options_dict.get("handle_token", ""))
    if options.other_handle or not token:
        # An older portal: the request lives where it likes.
        serial[0] += 1
        token = f"portal{serial[0]}"
    return Request(bus, f"{PORTAL_PATH}/request/{sender_part(sender)}/{token}")


def shortcut_list(shortcuts):
    return dbus.Array(
        [dbus.Struct((sid, dbus.Dictionary(props, signature="sv")), signature=None)
         for sid, props in shortcuts],
        signature="(sa{sv})")


class PortalBase(dbus.service.Object):
    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SHORTCUTS and not options.no_shortcuts and name == "version":
            return dbus.UInt32(options.version)
        if interface == REMOTE and options.remote_desktop and name in REMOTE_PROPERTIES:
            return REMOTE_PROPERTIES[name]
        raise dbus.exceptions.DBusException(
            f"No such property {interface}.{name}",
            name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == SHORTCUTS and not options.no_shortcuts:
            return {"version": dbus.UInt32(options.version)}
        if interface == REMOTE and options.remote_desktop:
            return dbus.Dictionary(REMOTE_PROPERTIES, signature="sv")
        return dbus.Dictionary({}, signature="sv")


class RegistryPart(dbus.service.Object):
    @dbus.service.method(REGISTRY, in_signature="sa{sv}", out_signature="", sender_keyword="sender")
    def Register(self, app_id, opts, sender=None):
        log("Register", app_id=str(app_id), sender=str(sender))
        if options.refuse_register:
            raise dbus.exceptions.DBusException(
                "Connection already associated with an application ID",
                name="org.freedesktop.portal.Error.Failed")


class ShortcutsPart(dbus.service.Object):
    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, opts, sender=None):
        log("CreateSession", options=plain(opts), sender=str(sender))
        request = new_request(self.bus, sender, opts)
        if options.session == "refuse":
            request.answer(2, {})
        else:
            path = f"{PORTAL_PATH}/session/{sender_part(sender)}/{opts.get('session_handle_token', 'session')}"
            sessions[path] = Session(self.bus, path)
            request.answer(0, {"session_handle": dbus.String(path)})
        return dbus.ObjectPath(request.path)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session_handle, shortcuts, parent_window, opts, sender=None):
        log("BindShortcuts", session=str(session_handle), shortcuts=plain(shortcuts),
            parent_window=str(parent_window), options=plain(opts))
        request = new_request(self.bus, sender, opts)
        session = sessions.get(str(session_handle))
        if session is None:
            request.answer(2, {})
        elif options.bind == "cancel":
            request.answer(1, {}, options.bind_delay)
        elif options.bind == "error":
            request.answer(2, {}, options.bind_delay)
        elif options.bind == "nothing":
            request.answer(0, {"shortcuts": shortcut_list([])}, options.bind_delay)
        elif options.bind == "hang":
            pass  # the dialog stays open until the request is closed
        else:
            session.shortcuts = [
                (str(sid), {"description": dbus.String(props.get("description", "")),
                            "trigger_description": dbus.String(options.trigger)})
                for sid, props in shortcuts]
            request.answer(0, {"shortcuts": shortcut_list(session.shortcuts)}, options.bind_delay)
        return dbus.ObjectPath(request.path)

    @dbus.service.method(SHORTCUTS, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def ListShortcuts(self, session_handle, opts, sender=None):
        log("ListShortcuts", session=str(session_handle))
        request = new_request(self.bus, sender, opts)
        session = sessions.get(str(session_handle))
        request.answer(0 if session else 2,
                       {"shortcuts": shortcut_list(session.shortcuts)} if session else {})
        return dbus.ObjectPath(request.path)

    @dbus.service.method(SHORTCUTS, in_signature="osa{sv}", out_signature="")
    def ConfigureShortcuts(self, session_handle, parent_window, opts):
        log("ConfigureShortcuts", session=str(session_handle), parent_window=str(parent_window),
            options=plain(opts))
        if options.version < 2:
            raise dbus.exceptions.DBusException(
                "No such method ConfigureShortcuts", name="org.freedesktop.DBus.Error.UnknownMethod")

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, opts):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, opts):
        pass

    @dbus.service.signal(SHORTCUTS, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session_handle, shortcuts):
        pass


REMOTE_PROPERTIES = {"version": dbus.UInt32(2), "AvailableDeviceTypes": dbus.UInt32(7)}
# The restore tokens this portal handed out and not yet taken back.
issued_tokens = set()


class RemoteDesktopPart(dbus.service.Object):
    @dbus.service.method(REMOTE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, opts, sender=None):
        log("RemoteDesktop.CreateSession", options=plain(opts), sender=str(sender))
        request = new_request(self.bus, sender, opts)
        path = f"{PORTAL_PATH}/session/{sender_part(sender)}/{opts.get('session_handle_token', 'session')}"
        sessions[path] = Session(self.bus, path)
        request.answer(0, {"session_handle": dbus.String(path)})
        return dbus.ObjectPath(request.path)

    @dbus.service.method(REMOTE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session_handle, opts, sender=None):
        token = str(opts.get("restore_token", ""))
        # The token itself is a grant: the log says only whether one came.
        log("RemoteDesktop.SelectDevices", session=str(session_handle),
            types=int(opts.get("types", 0)), persist_mode=int(opts.get("persist_mode", 0)),
            restore_token=bool(token), known_token=token in issued_tokens)
        request = new_request(self.bus, sender, opts)
        session = sessions.get(str(session_handle))
        if session is None:
            request.answer(2, {})
        else:
            session.devices = int(opts.get("types", 7))
            session.restore_token = token
            request.answer(0, {})
        return dbus.ObjectPath(request.path)

    @dbus.service.method(REMOTE, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session_handle, parent_window, opts, sender=None):
        request = new_request(self.bus, sender, opts)
        session = sessions.get(str(session_handle))
        dialog = session is None or session.restore_token not in issued_tokens
        log("RemoteDesktop.Start", session=str(session_handle), parent_window=str(parent_window),
            dialog=dialog)
        if session is None:
            request.answer(2, {})
        elif dialog and options.start == "cancel":
            request.answer(1, {}, options.start_delay)
        elif dialog and options.start == "error":
            request.answer(2, {}, options.start_delay)
        elif dialog and options.start == "hang":
            pass  # the dialog stays open until the request is closed
        else:
            issued_tokens.discard(session.restore_token)
            session.started = True
            results = {"devices": dbus.UInt32(session.devices & 7)}
            if options.restore_token:
                serial[0] += 1
                token = f"{options.restore_token}-{serial[0]}"
                issued_tokens.add(token)
                results["restore_token"] = dbus.String(token)
            request.answer(0, results, options.start_delay if dialog else 10)
        return dbus.ObjectPath(request.path)

    @dbus.service.method(REMOTE, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeycode(self, session_handle, opts, keycode, state):
        log("RemoteDesktop.NotifyKeyboardKeycode", session=str(session_handle),
            keycode=int(keycode), state=int(state))
        session = sessions.get(str(session_handle))
        if session is None or not session.started or not session.devices & 1:
            raise dbus.exceptions.DBusException(
                "Session is not started with a keyboard",
                name="org.freedesktop.portal.Error.Failed")


class Control(dbus.service.Object):
    """What the user does on the desktop, for the test to ask for."""

    def __init__(self, bus, portal):
        super().__init__(bus, CONTROL_PATH)
        self.portal = portal

    def each_session(self, emit):
        for path in list(sessions):
            emit(dbus.ObjectPath(path))

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Activate(self, shortcut_id):
        log("Control.Activate", id=str(shortcut_id))
        stamp = dbus.UInt64(GLib.get_monotonic_time() // 1000)
        self.each_session(lambda s: self.portal.Activated(s, shortcut_id, stamp, {}))

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Deactivate(self, shortcut_id):
        log("Control.Deactivate", id=str(shortcut_id))
        stamp = dbus.UInt64(GLib.get_monotonic_time() // 1000)
        self.each_session(lambda s: self.portal.Deactivated(s, shortcut_id, stamp, {}))

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def CloseSessions(self):
        log("Control.CloseSessions")
        for path, session in list(sessions.items()):
            sessions.pop(path, None)
            session.Closed(dbus.Dictionary({}, signature="sv"))
            session.remove_from_connection()

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Retrigger(self, trigger):
        log("Control.Retrigger", trigger=str(trigger))
        for path, session in list(sessions.items()):
            session.shortcuts = [
                (sid, {**props, "trigger_description": dbus.String(trigger)})
                for sid, props in session.shortcuts]
            self.portal.ShortcutsChanged(dbus.ObjectPath(path), shortcut_list(session.shortcuts))


def main():
    global options, log_file
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--log", required=True, help="file that gets one JSON line per call")
    parser.add_argument("--version", type=int, default=2, help="GlobalShortcuts version")
    parser.add_argument("--no-registry", action="store_true", help="offer no host Registry")
    parser.add_argument("--refuse-register", action="store_true", help="Register fails")
    parser.add_argument("--no-shortcuts", action="store_true", help="offer no GlobalShortcuts")
    parser.add_argument("--session", choices=["ok", "refuse"], default="ok")
    parser.add_argument("--bind", choices=["ok", "cancel", "error", "nothing", "hang"], default="ok",
                        help="what the desktop's dialog ends with")
    parser.add_argument("--bind-delay", type=int, default=10, help="ms the dialog stays open")
    parser.add_argument("--trigger", default="Ctrl derecho", help="the trigger the desktop reports")
    parser.add_argument("--remote-desktop", action="store_true", help="offer RemoteDesktop")
    parser.add_argument("--start", choices=["ok", "cancel", "error", "hang"], default="ok",
                        help="what RemoteDesktop's permission dialog ends with")
    parser.add_argument("--start-delay", type=int, default=10, help="ms the dialog stays open")
    parser.add_argument("--restore-token", default="",
                        help="Start hands out restore tokens beginning so (none when empty)")
    parser.add_argument("--other-handle", action="store_true",
                        help="put requests at paths of the portal's own (older portals)")
    options = parser.parse_args()

    # End with the test that started us.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    log_file = open(options.log, "a", encoding="utf-8")
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    parts = [PortalBase]
    if not options.no_registry:
        parts.append(RegistryPart)
    if not options.no_shortcuts:
        parts.append(ShortcutsPart)
    if options.remote_desktop:
        parts.append(RemoteDesktopPart)
    portal_class = type("Portal", tuple(reversed(parts)), {})
    portal = portal_class(bus, PORTAL_PATH)
    portal.bus = bus
    Control(bus, portal)
    name = dbus.service.BusName(PORTAL_NAME, bus, do_not_queue=True)
    log("ready", unique_name=str(bus.get_unique_name()))
    loop = GLib.MainLoop()
    try:
        loop.run()
    finally:
        del name


if __name__ == "__main__":
    main()
