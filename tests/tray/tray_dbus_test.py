"""The real app's tray over the test desktop's private session bus.

Run inside scripts/test-desktop with Debian's /usr/bin/python3:
    tray_dbus_test.py PATH/TO/quedra-desktop
"""

import os
import stat
import subprocess
import sys
import unittest

import dbus

from tray_session import (ErrorWatch, Item, Watcher, WebDriver, pixel, read_png_rgba,
                          visible_main_windows, wait_until)

APP = None
HOLD_BUS = None  # the library that makes the indicator library lose its start-up race
TOOLTIP = "Quedra — dictado por voz"
GREY, RED, BLUE = (0x94, 0xA3, 0xB8, 255), (0xEF, 0x44, 0x44, 255), (0x3B, 0x82, 0xF6, 255)
WHITE = (255, 255, 255, 255)
MENU = ["Mostrar ventana", "Ocultar al tray", "Salir Quedra"]
TOOLTIP_EN = "Quedra — voice dictation"
MENU_EN = ["Show window", "Hide to tray", "Quit Quedra"]


def dot_colours(item):
    """The disc's and the ring's colours of the picture the item points at."""
    path = str(item.prop("IconName"))
    theme = str(item.prop("IconThemePath"))
    if not os.path.isabs(path):
        path = os.path.join(theme, path + ".png")
    width, height, rows = read_png_rgba(path)
    assert (width, height) == (64, 64), (width, height)
    disc = {pixel(rows, x, y) for x, y in [(51, 51), (40, 51), (62, 51), (51, 40), (51, 62),
                                           (44, 44), (58, 58)]}
    ring = {pixel(rows, x, y) for x, y in [(38, 51), (51, 38), (63, 51), (51, 63), (39, 51),
                                           (45, 39)]}
    return path, disc, ring


class TrayOverDBus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bus = dbus.SessionBus()
        cls.watcher = Watcher(cls.bus)

    def registered_item(self, pids):
        """pids: the app's process ids, or a function giving them."""
        pids_now = pids if callable(pids) else (lambda: pids)
        found = wait_until(lambda: self.watcher.item_of_process(pids_now()), 60,
                           "the indicator's registration")
        return Item(self.bus, *found)

    def test_pictures_properties_menu_and_commands_through_the_page(self):
        driver = WebDriver(APP)
        self.addCleanup(driver.close)
        item = self.registered_item(driver.app_pids)
        # The page sends the tray's texts in its interface language: start
        # from Spanish, whatever the session's language.
        driver.choose_language("es")
        wait_until(lambda: item.labels() == MENU and item.prop("IconAccessibleDesc") == TOOLTIP,
                   20, "the Spanish texts")

        props = item.props()
        self.assertEqual(props["Id"], "quedra-tray")
        self.assertEqual(props["IconAccessibleDesc"], TOOLTIP)
        # No text beside the icon (hosts name the item by its Title, the app name).
        self.assertEqual(props.get("XAyatanaLabel", ""), "")
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["Category"], "ApplicationStatus")

        # Start: the idle picture, written in a folder private to the user.
        path, disc, ring = dot_colours(item)
        self.assertEqual((disc, ring), ({GREY}, {WHITE}))
        folder = os.stat(os.path.dirname(path))
        self.assertEqual(stat.S_IMODE(folder.st_mode), 0o700)
        self.assertEqual(folder.st_uid, os.getuid())

        for state, colour in [("idle", GREY), ("recording", RED), ("transcribing", BLUE),
                              ("Recording", GREY), ("recording", RED), ("", GREY)]:
            with self.subTest(state=state):
                self.assertEqual(driver.invoke("set_tray_state", {"state": state}),
                                 {"ok": True, "value": None})
                wait_until(lambda: dot_colours(item)[1] == {colour}, 20, f"the {state!r} dot")
                self.assertEqual(dot_colours(item)[2], {WHITE})
                self.assertEqual(item.prop("IconAccessibleDesc"), TOOLTIP)

        # A picture file removed behind the app's back is written again; when
        # that fails, the answer says why and the previous picture stays.
        blue_file = dot_colours(item)[0].replace("idle", "transcribing")
        os.remove(blue_file)
        os.mkdir(blue_file)
        failed = driver.invoke("set_tray_state", {"state": "transcribing"})
        self.assertFalse(failed["ok"])
        self.assertTrue(failed["error"].startswith("set tray icon: "), failed["error"])
        self.assertIn("transcribing.png", failed["error"])
        self.assertEqual(dot_colours(item)[1], {GREY})
        os.rmdir(blue_file)
        self.assertEqual(driver.invoke("set_tray_state", {"state": "transcribing"})["ok"], True)
        wait_until(lambda: dot_colours(item)[1] == {BLUE}, 20, "the rewritten blue dot")

        bad = driver.invoke("set_tray_state", {})
        self.assertFalse(bad["ok"])
        self.assertIn("state", bad["error"])

        # The menu: three plain items, enabled, without shortcuts or separators.
        items = item.menu_items()
        self.assertEqual([p.get("label") for _, p in items], MENU)
        for _, p in items:
            self.assertNotEqual(p.get("type"), "separator")
            self.assertNotIn("shortcut", p)
            self.assertNotEqual(p.get("enabled"), False)
            self.assertNotEqual(p.get("visible"), False)
            self.assertNotIn("children-display", p)

        # Another language in the window relabels the menu and the tooltip at
        # once, and the tooltip stays with the next picture; the other test
        # clicks the items whatever their language.
        driver.choose_language("en")
        wait_until(lambda: item.labels() == MENU_EN, 20, "the English labels")
        wait_until(lambda: item.prop("IconAccessibleDesc") == TOOLTIP_EN, 20, "the English tooltip")
        self.assertEqual(driver.invoke("set_tray_state", {"state": "recording"})["ok"], True)
        wait_until(lambda: dot_colours(item)[1] == {RED}, 20, "the red dot")
        self.assertEqual(item.prop("IconAccessibleDesc"), TOOLTIP_EN)
        refused = driver.invoke("set_tray_texts",
                                {"show": " ", "hide": "x", "quit": "y", "tooltip": "z"})
        self.assertEqual(refused, {"ok": False, "error": "tray: texto vacío: show"})
        self.assertEqual(item.labels(), MENU_EN)
        driver.choose_language("es")
        wait_until(lambda: item.labels() == MENU, 20, "the Spanish labels again")

        # The push-to-talk key, through the page's bridge.
        for name, answer in [("KEY_F12", "ptt key armed: KEY_F12 (code=88)"),
                             ("key_f12", "ptt key armed: key_f12 (code=97)"),
                             ("KEY_NOPE", "ptt key armed: KEY_NOPE (code=97)")]:
            with self.subTest(key=name):
                self.assertEqual(driver.invoke("update_ptt_key", {"keyName": name}),
                                 {"ok": True, "value": answer})
        self.assertFalse(driver.invoke("update_ptt_key", {"keyName": 88})["ok"])

    def test_menu_hides_shows_and_quits_with_exit_code_zero(self):
        # The second start makes the indicator library find the tray watcher
        # before its own bus connection, as it can on a busy machine at
        # log-in: the library then never registers by itself, and the app
        # makes its indicator again.
        race = {"LD_PRELOAD": HOLD_BUS,
                "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
        for name, env in [("plain start", {}), ("watcher found before the bus", race)]:
            with self.subTest(name):
                app = subprocess.Popen([APP], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                       env={**os.environ, **env})
                errors = ErrorWatch(app.stderr)
                self.addCleanup(lambda app=app: app.poll() is None and app.kill())
                item = self.registered_item({app.pid})
                if env:
                    self.assertTrue(errors.printed("g_dbus_proxy_new"),
                                    "the library did not lose its first registration")
                windows = lambda: visible_main_windows(app.pid)
                wait_until(windows, 30, "the window at start")

                item.click("hide")
                wait_until(lambda: not windows(), 20, "the window to hide")
                item.click("hide")  # already hidden: nothing changes
                item.click("show")
                wait_until(windows, 20, "the window to come back")
                self.assertIsNone(app.poll())

                item.click("hide")
                wait_until(lambda: not windows(), 20, "the window to hide again")
                item.click("quit")  # quits also while the window is hidden
                self.assertEqual(app.wait(timeout=30), 0)
                errors.check()


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    HOLD_BUS = sys.argv.pop(1)
    unittest.main(verbosity=2)
