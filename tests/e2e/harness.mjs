// End-to-end harness: the real quedra-desktop binary, started by
// WebKitWebDriver in automation mode and driven with WebdriverIO. Runs inside
// scripts/test-desktop (private X display and session bus); QUEDRA_BIN names
// the binary.
import assert from 'node:assert/strict'
import { spawn, spawnSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import {
  closeSync, constants, createReadStream, existsSync, mkdtempSync, mkdirSync, openSync, readdirSync, readFileSync, readlinkSync, readSync, rmSync,
  statSync, writeFileSync, writeSync,
} from 'node:fs'
import { createServer } from 'node:http'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { remote } from 'webdriverio'

export const BIN = process.env.QUEDRA_BIN
if (!BIN) throw new Error('QUEDRA_BIN must name the quedra-desktop binary')

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer()
    srv.on('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

export async function waitFor(check, { timeout = 20000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout
  for (;;) {
    const value = await check()
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, interval))
  }
}

function portOpen(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1')
    s.once('connect', () => { s.destroy(); resolve(true) })
    s.once('error', () => resolve(false))
  })
}

/** A private HOME for one test (local storage, autostart entry, models). */
/**
 * The environment entry that names a served model file's SHA-1 to a test
 * build: the fixture models are no published models, so the catalogue's
 * hashes cannot match them.
 */
export function modelHashEnv(name, file) {
  return { QUEDRA_TEST_MODEL_SHA1: `${name}=${createHash('sha1').update(readFileSync(file)).digest('hex')}` }
}

/**
 * Serves `file` as the model repository's ggml-<model>.bin (tiny by default), slowly enough to show progress:
 * 1 MB every `pauseMs`; on `port` when given (a port the app was first pointed at with nothing listening, as
 * without a network).
 */
export function startModelServer(file, pauseMs = 30, port = 0, model = 'tiny') {
  const size = statSync(file).size
  const server = createServer((req, res) => {
    if (req.url !== `/ggml-${model}.bin`) {
      res.writeHead(404).end()
      return
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': size })
    const stream = createReadStream(file, { highWaterMark: 1 << 20 })
    stream.on('data', (chunk) => {
      stream.pause()
      res.write(chunk, () => setTimeout(() => stream.resume(), pauseMs))
    })
    stream.on('end', () => res.end())
  })
  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => resolve(server))
  })
}

/** The pid of an arecord of the app started with `home` that has the FIFO microphone `fifo` open, or null. */
export function recorderWithFifo(home, fifo) {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'arecord') continue
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue
      for (const fd of readdirSync(`/proc/${pid}/fd`)) {
        if (readlinkSync(`/proc/${pid}/fd/${fd}`) === fifo) return pid
      }
    } catch {
      // ended meanwhile
    }
  }
  return null
}

/**
 * The app's take folder for the environment `env` (this process's by
 * default): "quedra" in the session's runtime folder, which test-desktop
 * makes private, else quedra-<uid> in the temporary folder.
 */
export function takeFolder(env = process.env) {
  return env.XDG_RUNTIME_DIR
    ? path.join(env.XDG_RUNTIME_DIR, 'quedra')
    : path.join(env.TMPDIR ?? '/tmp', `quedra-${process.getuid()}`)
}

/** Whether `name` is a take file's: take-<instance>-XXXXXX.wav. */
export function isTakeName(name) {
  return /^take-[A-Za-z0-9]{6}-[A-Za-z0-9]{6}\.wav$/.test(name)
}

export function makeHome() {
  const home = mkdtempSync(path.join(os.tmpdir(), 'quedra-e2e-home-'))
  mkdirSync(path.join(home, '.config'), { recursive: true })
  return home
}

export function removeHome(home) {
  rmSync(home, { recursive: true, force: true })
}

/**
 * Starts the app under WebKitWebDriver. `env` is added to the app's
 * environment (the driver passes its own on). Resolves once the page has
 * loaded and its bridge is reachable.
 */
/**
 * Waits for the system check the page runs at start to show its report.
 * A failing row (often the microphone here) brings its banner, which moves
 * the page down: a click aimed before it lands would hit the wrong element.
 */
export async function checkSettled(browser) {
  await waitFor(
    () =>
      browser.execute(
        () =>
          !!document.querySelector('.check-rows .check-row, .check-error') &&
          !document.querySelector('.system-check-run')?.disabled,
      ),
    { what: 'the start system check', timeout: 30000 },
  )
  // The banner follows the report by a render.
  await drawn(browser)
}

/**
 * Waits until the page has drawn its last change (a render, a size, a
 * scroll): a click WebDriver makes before that can land where the target
 * was, not where it is. A hidden window draws no frames, and nothing can be
 * clicked in it.
 */
export async function drawn(browser) {
  await browser.executeAsync((done) =>
    document.hidden ? done() : requestAnimationFrame(() => requestAnimationFrame(() => done())))
}

/**
 * Types `keys` characters at the end of the field `selector`, one script step
 * each as a user's keys come; answers the milliseconds from each key to the
 * frame after it (what the user waits to see the key). The window must be shown.
 */
export function keystrokeTimes(browser, selector, keys) {
  return browser.executeAsync(
    async (sel, count, done) => {
      const input = document.querySelector(sel)
      input.scrollIntoView({ block: 'center' })
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
      await frame()
      const times = []
      for (let k = 0; k < count; k++) {
        const t0 = performance.now()
        input.value += 'x'
        input.dispatchEvent(new Event('input'))
        await frame()
        times.push(performance.now() - t0)
      }
      done(times)
    },
    selector,
    keys,
  )
}

/**
 * Stores settings the way the page does and reloads it, as a restart would;
 * resolves once the reloaded page's start system check has reported.
 */
export async function useSettings(browser, settings) {
  await browser.execute((s) => {
    const stored = JSON.parse(localStorage.getItem('quedra.settings') ?? '{}')
    localStorage.setItem('quedra.settings', JSON.stringify({ ...stored, ...s }))
  }, settings)
  await browser.refresh()
  await waitFor(
    () => browser.execute(() => document.readyState === 'complete' && !!window.quedra && !!document.querySelector('.test-button')),
    { what: 'the page after reload' },
  )
  await checkSettled(browser)
}

// WebKitWebDriver starts the app through this wrapper, which records how the
// app ended (see app-wrapper.sh).
const WRAPPER = path.join(path.dirname(fileURLToPath(import.meta.url)), 'app-wrapper.sh')
const TEST_PORTAL = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'portal', 'test_portal.py')
// What a sanitizer prints at the head of a report.
const SANITIZER_REPORT = /ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|WARNING: ThreadSanitizer/
// Ending takes longer under a sanitizer or on a loaded machine (scripts/run-tests
// sets the factor).
export const SLOWDOWN = Number(process.env.QUEDRA_SLOWDOWN ?? '1')

/**
 * Starts the app; with `awaitCheck` (the default) once the start system check
 * is shown. The app's standard error passes through to the test's, watched
 * for sanitizer reports; `stop()` ends the session and fails when the app
 * then ends by a signal or with an exit code other than 0, or printed a
 * report at any time, even after every check of its test had passed.
 */
export async function startApp({ home = makeHome(), env = {}, awaitCheck = true, launcher = [], beforeSession } = {}) {
  const port = await freePort()
  const status = path.join(mkdtempSync(path.join(os.tmpdir(), 'quedra-e2e-app-')), 'status')
  // `launcher` goes before the driver's command (unshare, for a mount
  // namespace of its own), which must exec it in place: `beforeSession`
  // gets the driver's pid before the app starts.
  const command = [...launcher, 'WebKitWebDriver', `--port=${port}`]
  const driver = spawn(command[0], command.slice(1), {
    env: { ...process.env, HOME: home, QUEDRA_AUTOMATION: '1', QUEDRA_APP_BIN: BIN, QUEDRA_APP_STATUS: status, ...env },
    stdio: ['ignore', 'inherit', 'pipe'],
  })
  let report = ''
  let tail = ''
  driver.stderr.on('data', (chunk) => {
    process.stderr.write(chunk)
    const text = tail + chunk.toString('latin1')
    if (!report && SANITIZER_REPORT.test(text)) report = text.slice(-4000)
    tail = text.slice(-200)
  })
  await waitFor(() => portOpen(port), { what: 'WebKitWebDriver' })
  await beforeSession?.(driver.pid)
  const browser = await remote({
    hostname: '127.0.0.1',
    port,
    path: '/',
    logLevel: 'error',
    connectionRetryCount: 1,
    capabilities: {
      'webkitgtk:browserOptions': { binary: WRAPPER },
      'wdio:enforceWebDriverClassic': true,
    },
  })
  await waitFor(() => browser.execute(() => document.readyState === 'complete' && !!window.quedra),
    { what: 'the page' })
  if (awaitCheck) await checkSettled(browser)
  const app = {
    browser,
    home,
    /**
     * Ends the session and the driver, then waits for the app to end. With
     * `killed`, a test that ended the app itself accepts any end but a
     * sanitizer report.
     */
    async stop({ killed = false } = {}) {
      try { await browser.deleteSession() } catch { /* already gone */ }
      driver.kill('SIGTERM')
      await new Promise((r) => (driver.exitCode !== null ? r() : driver.once('exit', r)))
      const ended = await waitFor(() => existsSync(status) && readFileSync(status, 'utf8').trim(),
        { timeout: 30000 * SLOWDOWN, what: 'the app to end after its session' })
      rmSync(path.dirname(status), { recursive: true, force: true })
      if (report) throw new Error(`the app printed a sanitizer report:\n${report}`)
      if (!killed && ended !== 'exit 0') throw new Error(`the app ended with ${ended}`)
    },
    /** Calls a command through the page's bridge: {ok, value} or {ok: false, error}. */
    invoke(name, args = {}) {
      // WebKit's driver turns a script result with an "error" member into a
      // WebDriver error, so the rejection travels as "text".
      return browser.executeAsync((n, a, done) => {
        window.quedra.invoke(n, a).then(
          (value) => done({ ok: true, value }),
          (text) => done({ ok: false, text }),
        )
      }, name, args).then((r) => (r.ok ? r : { ok: false, error: r.text }))
    },
  }
  return app
}

/**
 * Waits until no instance of the app owns its name on the session bus, so
 * that a launch starts an app of its own instead of handing over to one
 * that is still ending.
 */
export async function noInstanceRunning() {
  await waitFor(() => run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus',
    '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner',
    'io.github.quedra.Desktop']).stdout === '(false,)', { what: 'no running instance' })
}

/** Runs a program and returns its trimmed standard output. */
export function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', ...opts })
  if (r.error) throw r.error
  return { status: r.status, stdout: (r.stdout ?? '').trim(), stderr: (r.stderr ?? '').trim() }
}

/** The X window ids of the visible top-level windows titled exactly "Quedra". */
export function visibleQuedraWindows() {
  const r = run('xdotool', ['search', '--onlyvisible', '--name', '^Quedra$'])
  return r.stdout ? r.stdout.split('\n') : []
}

/** Inner size of an X window, from xwininfo. */
export function windowSize(id) {
  const info = run('xwininfo', ['-id', id]).stdout
  const width = Number(/Width: (\d+)/.exec(info)[1])
  const height = Number(/Height: (\d+)/.exec(info)[1])
  const viewable = /Map State: IsViewable/.test(info)
  return { width, height, viewable }
}

/** Follows the tray's pictures over D-Bus; `states()` lists them in order. */
export async function startTrayLog() {
  const log = path.join(os.tmpdir(), `quedra-e2e-tray-${process.pid}.log`)
  const script = path.join(path.dirname(fileURLToPath(import.meta.url)), 'tray_states.py')
  const child = spawn('/usr/bin/python3', [script, log], { stdio: ['ignore', 'ignore', 'inherit'] })
  await waitFor(() => existsSync(`${log}.ready`), { what: 'the tray watcher', timeout: 60000 })
  return {
    states: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
    stop() {
      child.kill('SIGTERM')
      rmSync(log, { force: true })
      rmSync(`${log}.ready`, { force: true })
    },
  }
}

/** Records every desktop notification; `bodies()` gives [body, expiry] in order. */
export async function startNotificationServer() {
  const record = path.join(os.tmpdir(), `quedra-e2e-notify-${process.pid}.jsonl`)
  const script = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'notification_server.py')
  const child = spawn('/usr/bin/python3', [script, record], { stdio: ['ignore', 'ignore', 'inherit'] })
  await waitFor(() => existsSync(`${record}.ready`), { what: 'the notification server', timeout: 60000 })
  return {
    bodies: () =>
      existsSync(record)
        ? readFileSync(record, 'utf8').split('\n').filter(Boolean).map((line) => {
            const n = JSON.parse(line)
            assert.equal(n.summary, 'Quedra')
            return [n.body, n.expire]
          })
        : [],
    stop() {
      child.kill('SIGTERM')
      rmSync(record, { force: true })
      rmSync(`${record}.ready`, { force: true })
    },
  }
}

/**
 * The FIFO behind the ALSA device "quedramic" in `home`'s asoundrc (a file
 * PCM reading it), opened read-write and non-blocking: opening never waits
 * and a write to a full FIFO fails instead of blocking.
 */
function fifoMicrophone(home) {
  const fifo = path.join(home, 'mic')
  run('mkfifo', [fifo])
  writeFileSync(
    path.join(home, '.asoundrc'),
    `pcm.quedramic { type file slave.pcm "null" file "/dev/null" infile "${fifo}" format "raw" }\n`,
  )
  return { fifo, fd: openSync(fifo, constants.O_RDWR | constants.O_NONBLOCK) }
}

/** A microphone in `home`'s asoundrc ("quedramic") that delivers 100 ms every 100 ms: a 440 Hz tone, or silence. */
export function startMicrophone(home) {
  const { fd } = fifoMicrophone(home)
  const silence = Buffer.alloc(3200)
  const tone = Buffer.alloc(3200)
  for (let i = 0; i < 1600; i++) tone.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / 16000)), 2 * i)
  // Between takes the FIFO fills up with up to 2 s of sound; a change of sound
  // drops that, so the next take hears only the new one.
  const drain = () => {
    const sink = Buffer.alloc(65536)
    try {
      while (readSync(fd, sink) > 0);
    } catch {
      // empty
    }
  }
  let silent = false
  const mic = {
    get silent() {
      return silent
    },
    set silent(on) {
      silent = on
      drain()
    },
    /** Changes the sound without dropping what is buffered: pauses within a take. */
    speak(on) {
      silent = !on
    },
    /** 100 ms chunks that found the FIFO full (nobody reading, or a reader that fell behind). */
    dropped: 0,
  }
  const timer = setInterval(() => {
    try {
      writeSync(fd, silent ? silence : tone)
    } catch {
      // full: nobody is recording
      mic.dropped++
    }
  }, 100)
  return Object.assign(mic, {
    stop() {
      clearInterval(timer)
      closeSync(fd)
    },
  })
}

/**
 * The test portal (tests/portal/test_portal.py: no desktop portal can run
 * here) on the test desktop's bus with `options`, logging to a file of its
 * own; ended by `stop()` (and with this process).
 */
export async function startPortal(options = []) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'quedra-e2e-portal-'))
  const log = path.join(dir, 'calls.jsonl')
  const child = spawn('/usr/bin/python3', [TEST_PORTAL, '--log', log, ...options], { stdio: 'inherit' })
  const portal = {
    calls(name) {
      if (!existsSync(log)) return []
      return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
        .filter((c) => !name || c.call === name)
    },
    /**
     * What the user does on the desktop: Activate or Deactivate a shortcut
     * id, Retrigger, or CloseSessions (no argument).
     */
    control(method, ...argument) {
      const r = run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.portal.Desktop',
        '--object-path', '/io/github/quedra/TestPortal', '--method', `io.github.quedra.TestPortal.${method}`,
        ...argument])
      assert.equal(r.status, 0, r.stderr)
    },
    async stop() {
      child.kill('SIGTERM')
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)))
      rmSync(dir, { recursive: true, force: true })
    },
  }
  await waitFor(() => portal.calls('ready').length > 0, { what: 'the test portal' })
  return portal
}

/** The samples of a 16 kHz mono S16_LE WAV file: the bytes after its "data" chunk header. */
export function wavSamples(file) {
  const bytes = readFileSync(file)
  return bytes.subarray(bytes.indexOf('data') + 8)
}

/**
 * A microphone in `home`'s asoundrc ("quedramic") that says what it is given
 * in real time and is silent otherwise. arecord reads the FIFO through ALSA's
 * file PCM one period at a time (2000 frames, 4000 bytes) and pads a short
 * read with silence without waiting for more, so the sound goes in whole
 * periods, each one write (atomic, under PIPE_BUF): every read gets one whole
 * period, and arecord waits for the next, in real time. `say(samples)`
 * queues 16-bit samples and resolves once they have all been written;
 * `drain()` drops what the pipe holds (nobody recorded it).
 */
export function startSpeakingMicrophone(home) {
  const PERIOD = 4000
  const BYTES_PER_SECOND = 32000
  const { fifo, fd } = fifoMicrophone(home)
  const queue = []
  let last = process.hrtime.bigint()
  let due = 0
  const timer = setInterval(() => {
    const now = process.hrtime.bigint()
    due += Number(((now - last) * BigInt(BYTES_PER_SECOND)) / 1_000_000_000n)
    last = now
    while (due >= PERIOD) {
      due -= PERIOD
      const period = Buffer.alloc(PERIOD)
      for (let filled = 0; filled < PERIOD && queue.length;) {
        const head = queue[0]
        const n = Math.min(PERIOD - filled, head.bytes.length - head.at)
        head.bytes.copy(period, filled, head.at, head.at + n)
        head.at += n
        filled += n
        if (head.at === head.bytes.length) queue.shift().done()
      }
      try {
        writeSync(fd, period)
      } catch {
        // full: nobody is recording
      }
    }
  }, 10)
  return {
    fifo,
    say(bytes) {
      return new Promise((done) => queue.push({ bytes, at: 0, done }))
    },
    drain() {
      const sink = Buffer.alloc(65536)
      try {
        while (readSync(fd, sink) > 0);
      } catch {
        // empty
      }
    },
    stop() {
      clearInterval(timer)
      closeSync(fd)
    },
  }
}
