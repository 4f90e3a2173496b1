"""Quitting through the tray while the app is busy: in every state the
process ends within 2 s with exit code 0 and leaves no program it started
behind (WebKit's own helper processes included).

Run inside scripts/test-desktop with Debian's /usr/bin/python3:
    quit_test.py PATH/TO/quedra-desktop BUILD_DIR JFK_WAV

The app runs under WebKitWebDriver (so that the page's bridge can start the
work) through a small wrapper that records its exit code. Every process the
app starts inherits a marker in its environment, which finds them afterwards.
The microphone is a FIFO fed in real time through an ALSA file PCM; the
external recogniser is a stand-in that only sleeps (its being killed is what
is tested); the typewriter pastes through XTEST into the app's own window,
which reads nothing, so it waits after each character for a read that only
the test's xclip gives; the model server is local and sends a byte every
50 ms. A Ctrl+C, a closed terminal or a plain kill ends the app by that
signal, and it too leaves nothing behind.
"""

import hashlib
import http.server
import glob
import os
import shutil
import signal as signal_module
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tray"))
from tray_session import Item, Watcher, WebDriver, wait_until  # noqa: E402

APP = BUILD = JFK = None
# The app promises to end within 2 s. Under AddressSanitizer every
# allocation of the app and of WebKit's UI process costs several times more,
# and on a machine whose cores are all busy the kernel takes up to a second
# more to tear the process down, so the sanitizer and load stages widen the
# bound (QUEDRA_SLOWDOWN).
QUIT_BOUND_S = 2.0 * float(os.environ.get("QUEDRA_SLOWDOWN", "1"))

WRAPPER = """#!/usr/bin/python3
import os, signal, subprocess, sys, time
# As nohup does: a signal the app is started with ignored.
if os.environ.get("QUIT_TEST_IGNORE"):
    signal.signal(int(os.environ["QUIT_TEST_IGNORE"]), signal.SIG_IGN)
app = subprocess.Popen([os.environ["QUIT_TEST_APP"]] + sys.argv[1:])
with open(os.environ["QUIT_TEST_PID"], "w") as f:
    f.write(str(app.pid))
code = app.wait()
with open(os.environ["QUIT_TEST_EXIT"], "w") as f:
    f.write(f"{code} {time.monotonic()}")
sys.exit(0)
"""


def bench_tiny():
    return os.path.join(BUILD, "fixtures", "bench", "ggml-tiny-hola-mundo.bin")


def sha1_of(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha1").hexdigest()


class TrickleHandler(http.server.BaseHTTPRequestHandler):
    """Announces a large model and sends one byte every 50 ms."""

    requests = []

    def do_GET(self):
        TrickleHandler.requests.append(self.path)
        self.send_response(200)
        self.send_header("Content-Length", str(80 * 1024 * 1024))
        self.end_headers()
        try:
            while True:
                self.wfile.write(b"\0")
                self.wfile.flush()
                time.sleep(0.05)
        except OSError:
            pass

    def log_message(self, *args):
        pass


def clipboard_text():
    try:
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                              timeout=5).stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return ""


def processes_with(marker):
    """Pids whose environment holds marker=1."""
    needle = f"QUIT_TEST_MARK={marker}".encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(name))
        except OSError:
            continue
    return found


def size_of(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def thread_cpu_ticks(pid):
    """CPU time (user + system, in clock ticks) of each of pid's threads, by thread id."""
    ticks = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return ticks
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks[int(tid)] = int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            continue
    return ticks


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


class QuitWhileBusy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bus = dbus.SessionBus()
        cls.watcher = Watcher(cls.bus)
        cls.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), TrickleHandler)
        cls.server.daemon_threads = True
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quedra-quit-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.home = os.path.join(self.dir, "home")
        os.makedirs(os.path.join(self.home, ".config"))
        self.data = os.path.join(self.home, ".local/share")
        self.runtime = os.path.join(self.dir, "run")
        os.makedirs(self.runtime, mode=0o700)
        os.makedirs(os.path.join(self.dir, "tmp"))
        self.marker = uuid.uuid4().hex

        # The microphone: 100 ms of silence every 100 ms into a FIFO.
        fifo = os.path.join(self.dir, "mic")
        os.mkfifo(fifo)
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write(f'pcm.quedramic {{ type file slave.pcm "null" file "/dev/null" '
                    f'infile "{fifo}" format "raw" }}\n')
        self.mic = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        self.feeding = True
        threading.Thread(target=self.feed_microphone, daemon=True).start()
        self.addCleanup(self.stop_microphone)

        # The stand-in external recogniser, in a folder of its own: a script
        # whose own child does the waiting (ending the script alone would
        # leave its sleep behind).
        os.makedirs(os.path.join(self.dir, "recogniser"))
        self.recogniser = os.path.join(self.dir, "recogniser", "slow-recogniser")
        with open(self.recogniser, "w") as f:
            f.write("#!/bin/sh\n/bin/sleep 300\necho done\n")
        os.chmod(self.recogniser, 0o755)
        self.path = os.environ.get("PATH", "/usr/bin:/bin")
        self.wrapper = os.path.join(self.dir, "app-wrapper")
        with open(self.wrapper, "w") as f:
            f.write(WRAPPER)
        os.chmod(self.wrapper, 0o755)

    def feed_microphone(self):
        chunk = bytes(3200)
        while self.feeding:
            try:
                os.write(self.mic, chunk)
            except OSError:
                pass  # full: nobody is recording
            time.sleep(0.1)

    def stop_microphone(self):
        self.feeding = False
        os.close(self.mic)

    def start_app(self, extra_env=None):
        env = {
            "HOME": self.home,
            "XDG_DATA_HOME": self.data,
            "XDG_RUNTIME_DIR": self.runtime,
            "TMPDIR": os.path.join(self.dir, "tmp"),
            "TARVO_AUDIO_DEVICE": "quedramic",
            "QUEDRA_MODEL_BASE_URL": f"http://127.0.0.1:{self.server.server_address[1]}/repo",
            # The fixture is no published model: the test build's hash seam names it.
            "QUEDRA_TEST_MODEL_SHA1": f"tiny={sha1_of(bench_tiny())}",
            "PATH": self.path,
            "QUIT_TEST_MARK": self.marker,
            "QUIT_TEST_APP": APP,
            "QUIT_TEST_PID": os.path.join(self.dir, "app.pid"),
            "QUIT_TEST_EXIT": os.path.join(self.dir, "app.exit"),
            **(extra_env or {}),
        }
        driver = WebDriver(self.wrapper, env)
        self.addCleanup(driver.close)
        pid = int(wait_until(lambda: self.read("app.pid"), 30, "the app's pid"))
        found = wait_until(lambda: self.watcher.item_of_process({pid}), 60,
                           "the indicator's registration")
        return driver, Item(self.bus, *found)

    def read(self, name):
        try:
            with open(os.path.join(self.dir, name)) as f:
                return f.read().strip()
        except OSError:
            return ""

    def start_call(self, driver, name, args):
        """Starts a command through the page without waiting for its answer."""
        driver.execute("window.quedra.invoke(arguments[0], arguments[1]).catch(() => {});"
                       "return true", name, args)

    def arecord_running(self):
        return [p for p in processes_with(self.marker) if command_line(p).startswith("arecord")]

    def test_quit_ends_the_process_in_every_busy_state(self):
        model_dir = os.path.join(self.data, "quedra", "models")
        # The fixture with the real tiny architecture: the tests' lighter
        # model recognises even a long take in about a second.
        tiny = bench_tiny()
        # The session's runtime folder is private, so takes go there.
        takes = lambda: glob.glob(os.path.join(self.runtime, "quedra", "take-*.wav"))

        def recording(driver):
            self.start_call(driver, "start_recording_continuous", {})
            wait_until(self.arecord_running, 20, "arecord")
            wait_until(takes, 20, "the take")

        def timed_recording(driver):
            self.start_call(driver, "start_recording", {"seconds": 30})
            wait_until(self.arecord_running, 20, "arecord")

        def transcribing(driver):
            os.makedirs(model_dir, exist_ok=True)
            shutil.copy(tiny, os.path.join(model_dir, "ggml-tiny.bin"))
            long_audio = os.path.join(self.dir, "long.wav")
            # jfk.wav ten times over: recognition runs for a long while.
            with open(JFK, "rb") as f:
                data = f.read()
            header, pcm = data[:44], data[44:]
            body = pcm * 10
            header = (header[:4] + (36 + len(body)).to_bytes(4, "little") + header[8:40] +
                      len(body).to_bytes(4, "little"))
            with open(long_audio, "wb") as f:
                f.write(header + body)
            # Recognition runs once the threads the call started have used a
            # second of CPU: loading the tiny model takes a fraction of that.
            pid = int(self.read("app.pid"))
            before = set(thread_cpu_ticks(pid))
            self.start_call(driver, "transcribe_local",
                            {"audioPath": long_audio, "model": "tiny", "language": "en"})
            second = os.sysconf("SC_CLK_TCK")
            wait_until(lambda: sum(t for tid, t in thread_cpu_ticks(pid).items()
                                   if tid not in before) >= second,
                       60, "recognition to run")

        def downloading(driver):
            TrickleHandler.requests.clear()
            self.start_call(driver, "transcribe_local", {"audioPath": JFK, "model": "base"})
            wait_until(lambda: TrickleHandler.requests, 20, "the model request")
            part = os.path.join(model_dir, "ggml-base.bin.part")
            wait_until(lambda: size_of(part) > 0, 20, "the first bytes written")

        def delivering(driver):
            self.start_call(driver, "type_text_typewriter",
                            {"text": "x" * 200, "delayMs": 300, "keepInClipboard": True})
            # The first character is on the clipboard and its key sent; xclip's
            # read lets the next follow. Unread, each waits up to 2 s.
            wait_until(lambda: clipboard_text() == "x", 20, "the first character")

        for name, make_busy in [("recording", recording), ("timed recording", timed_recording),
                                ("transcribing", transcribing), ("downloading", downloading),
                                ("delivering", delivering),
                                ("external recogniser", self.run_recogniser)]:
            with self.subTest(state=name):
                for stale in ("app.pid", "app.exit"):
                    if os.path.exists(os.path.join(self.dir, stale)):
                        os.remove(os.path.join(self.dir, stale))
                driver, item = self.start_app()
                # Closed whatever the outcome, so that a state that fails
                # leaves no driver behind to fail the states after it.
                try:
                    make_busy(driver)
                    clicked = time.monotonic()
                    item.click("quit")
                    ended = wait_until(lambda: self.read("app.exit"), 60, "the app to end")
                    code, at = ended.split()
                    took = float(at) - clicked
                    self.assertEqual(int(code), 0)
                    self.assertLess(took, QUIT_BOUND_S, f"quit took {took:.2f} s")

                    self.assert_nothing_left(driver)
                    self.assertEqual(takes(), [], "a take was kept")
                finally:
                    driver.close()

    def run_recogniser(self, driver):
        model = os.path.join(self.dir, "model.bin")
        open(model, "w").close()
        self.start_call(driver, "transcribe", {"audioPath": JFK, "whisperBin": self.recogniser,
                                               "modelPath": model})
        wait_until(lambda: [p for p in processes_with(self.marker)
                            if "sleep 300" in command_line(p)], 20, "the recogniser's sleep")

    def assert_nothing_left(self, driver):
        """Nothing the app started outlives it (the driver and the wrapper are the test's own)."""
        own = {driver.driver.pid} | set(driver.app_pids())
        left = lambda: [p for p in processes_with(self.marker) if p not in own]
        try:
            wait_until(lambda: not left(), 5, "the app's children to end")
        except AssertionError:
            self.fail("left running: " + "; ".join(command_line(p) for p in left()))

    def test_a_quitting_signal_ends_the_app_by_that_signal_and_its_children_with_it(self):
        # The children lead groups of their own, so a terminal's Ctrl+C or
        # hang-up reaches the app alone; it has to end them itself.
        for signal in (signal_module.SIGINT, signal_module.SIGHUP, signal_module.SIGTERM):
            with self.subTest(signal=signal.name):
                for stale in ("app.pid", "app.exit"):
                    if os.path.exists(os.path.join(self.dir, stale)):
                        os.remove(os.path.join(self.dir, stale))
                driver, _ = self.start_app()
                try:
                    self.run_recogniser(driver)
                    os.kill(int(self.read("app.pid")), signal)
                    ended = wait_until(lambda: self.read("app.exit"), 60, "the app to end")
                    self.assertEqual(int(ended.split()[0]), -signal)
                    self.assert_nothing_left(driver)
                finally:
                    driver.close()

    def test_quit_writes_the_settings_change_still_waiting(self):
        # Typing is written once a burst of changes is over; a quit right
        # after the last key asks the page to write it first.
        driver, item = self.start_app()
        try:
            wait_until(lambda: driver.execute(
                "return !!document.querySelector('#auto-prefix-input')"), 30, "the window")
            # Two script steps: the first key is written at once, the next waits.
            for text in ("H", "Hola"):
                driver.execute(
                    "const input = document.querySelector('#auto-prefix-input');"
                    "input.value = arguments[0]; input.dispatchEvent(new Event('input'));"
                    "return true", text)
            clicked = time.monotonic()
            item.click("quit")
            code, at = wait_until(lambda: self.read("app.exit"), 60, "the app to end").split()
            self.assertEqual(int(code), 0)
            self.assertLess(float(at) - clicked, QUIT_BOUND_S)
        finally:
            driver.close()
        os.remove(os.path.join(self.dir, "app.pid"))
        os.remove(os.path.join(self.dir, "app.exit"))
        driver, _ = self.start_app()
        try:
            stored = wait_until(lambda: driver.execute(
                "return localStorage.getItem('quedra.settings')"), 30, "the stored settings")
            self.assertIn('"autoPrefix":"Hola"', stored)
        finally:
            driver.close()

    def test_a_signal_the_app_was_started_with_ignored_stays_ignored(self):
        for stale in ("app.pid", "app.exit"):
            if os.path.exists(os.path.join(self.dir, stale)):
                os.remove(os.path.join(self.dir, stale))
        driver, item = self.start_app({"QUIT_TEST_IGNORE": str(int(signal_module.SIGHUP))})
        try:
            os.kill(int(self.read("app.pid")), signal_module.SIGHUP)
            # Nothing signals an ignored signal; a quit would be over well within this.
            time.sleep(QUIT_BOUND_S)
            self.assertEqual(self.read("app.exit"), "", "a nohup'd app ended on SIGHUP")
            item.click("quit")
            ended = wait_until(lambda: self.read("app.exit"), 60, "the app to end")
            self.assertEqual(int(ended.split()[0]), 0)
        finally:
            driver.close()


if __name__ == "__main__":
    APP, BUILD, JFK = sys.argv[1], sys.argv[2], sys.argv[3]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
