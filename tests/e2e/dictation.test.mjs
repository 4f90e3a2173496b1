// The road of a dictation in the real app: the page's controller, the real
// recorder, the real model store downloading the fixture model from a local
// server, whisper.cpp recognising with it, the real injectors and X
// clipboard, the real tray (read over D-Bus) and notify-send (recorded by a
// notification server on the test desktop's bus).
//
// There is no sound card here, and ALSA's null device records without any
// pacing (an open-ended arecord on it ends at once), so arecord reads a FIFO
// "microphone" that the test feeds in real time (16 kHz, 16-bit mono) through
// an ALSA file PCM in the app's own asoundrc: a tone loud enough to count as
// voice, or silence while `microphone.silent` is set.
//
// Real key events cannot be made here (no /dev/uinput), so the push-to-talk
// presses and releases enter through the page bridge's event path, exactly
// where the native key listener's events arrive.
import assert from 'node:assert/strict'
import { spawn, spawnSync } from 'node:child_process'
import {
  closeSync, constants, mkdirSync, mkdtempSync, existsSync, openSync, readdirSync, readFileSync, readSync, rmSync,
  statSync, writeFileSync, writeSync,
} from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, describe, it } from 'node:test'
import {
  BIN, SLOWDOWN, makeHome, modelHashEnv, removeHome, run, startApp, startMicrophone, startModelServer,
  startNotificationServer, startTrayLog, takeFolder, useSettings, waitFor,
} from './harness.mjs'

const buildDir = process.env.QUEDRA_BUILD_DIR ?? path.dirname(path.dirname(BIN))
// Says " hola mundo" whatever the audio; " hola Quedra" with the prompt "Quedra".
const fixtureModel = path.join(buildDir, 'fixtures', 'ggml-tiny-hola-mundo.bin')
// The Parakeet engine's fixture: "hola mundo" whatever the audio (it has no prompt).
const parakeetModel = path.join(buildDir, 'fixtures', 'ggml-parakeet-hola-mundo.bin')
const PARAKEET = 'parakeet-tdt-0.6b-v3'

const SETTINGS = {
  whisperModel: 'tiny',
  whisperLanguage: 'es',
  autotype: false,
  copyClipboard: false,
}

function holdFor(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

/** The app's recognitions so far, a line each, from its trace in `home`. */
function recognitions(home) {
  try {
    return readFileSync(path.join(home, 'recognitions.txt'), 'utf8')
  } catch {
    return '(none)\n'
  }
}

/** Whether `wanted` appears in `list` in this order, other entries between allowed. */
function inOrder(list, wanted) {
  let i = 0
  for (const item of list) if (item === wanted[i]) i++
  return i === wanted.length
}

/** The take files in the app's recording folder. */
function takeFiles() {
  const dir = takeFolder()
  return existsSync(dir) ? readdirSync(dir).filter((n) => /^take-.*\.wav$/.test(n)) : []
}

/** The bytes of the take files, WAV headers included. */
function takeBytes() {
  const dir = takeFolder()
  return takeFiles().reduce((sum, name) => {
    try {
      return sum + statSync(path.join(dir, name)).size
    } catch {
      return sum // deleted meanwhile
    }
  }, 0)
}

/** The ids of the arecord processes started by this test's app (found by its HOME). */
function recordersOf(home) {
  const found = []
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'arecord') continue
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')
      if (env.includes(`HOME=${home}`)) found.push(pid)
    } catch {
      // the process ended meanwhile
    }
  }
  return found
}

/** What the window shows of the dictation. */
function view(browser) {
  return browser.execute(() => {
    const shown = (el) => !!el && getComputedStyle(el).display !== 'none'
    const banner = document.querySelector('.download-banner')
    const toast = document.querySelector('.toast')
    return {
      box: document.querySelector('.last-text')?.textContent ?? '',
      testing: document.querySelector('button.test-button')?.disabled ?? null,
      banner: shown(banner) ? banner.textContent.trim() : null,
      progress: shown(banner) ? banner.querySelector('.download-progress-text')?.textContent ?? null : null,
      toast: shown(toast) ? toast.textContent.trim() : null,
    }
  })
}

/**
 * Keeps, in the page, every text the toast shows from now on, and resolves to
 * a function that answers them. A toast that follows another within 3 s goes
 * when the first one's time runs out, so it can be gone before a poll sees it.
 */
async function watchToasts(browser) {
  await browser.execute(() => {
    window.quedraToastWatch?.disconnect()
    const seen = (window.quedraToastsSeen = [])
    const toast = document.querySelector('.toast')
    const note = () => {
      const text = getComputedStyle(toast).display !== 'none' ? toast.textContent.trim() : ''
      if (text && seen.at(-1) !== text) seen.push(text)
    }
    window.quedraToastWatch = new MutationObserver(note)
    window.quedraToastWatch.observe(toast, { attributes: true, childList: true, characterData: true, subtree: true })
  })
  return () => browser.execute(() => window.quedraToastsSeen)
}

/** Posts native events to the page; with `gapMs`, the page itself spaces them. */
function postEvents(browser, events, gapMs = 0) {
  return browser.executeAsync(
    (names, gap, done) => {
      const post = (i) => {
        if (i === names.length) return done()
        window.postMessage({ quedra: 'event', event: names[i], payload: null }, '*')
        setTimeout(() => post(i + 1), gap)
      }
      post(0)
    },
    events,
    gapMs,
  )
}

/** Turns the window's switch labelled `label` on or off, as a click would. */
function setSwitch(browser, label, on) {
  return browser.execute(
    (wanted, value) => {
      const field = [...document.querySelectorAll('label.switch-field')].find(
        (f) => f.querySelector('.field-label')?.textContent.trim() === wanted,
      )
      const input = field.querySelector('input')
      if (input.checked !== value) input.click()
    },
    label,
    on,
  )
}

function xclipboard() {
  return run('xclip', ['-o', '-selection', 'clipboard']).stdout
}

const entryWindowTool = path.join(buildDir, 'tests/tools/quedra-test-entry-window')

/**
 * Our small GTK window with a focused text entry, a real application for the
 * paste to land in; it pastes on Ctrl+Shift+V as terminals do (a GTK 3 entry
 * by itself takes only Ctrl+V). `text()` asks it for the entry's text (it
 * prints it on SIGUSR1).
 */
async function startEntryWindow() {
  const child = spawn(entryWindowTool, ['--ctrl-shift-v'], { stdio: ['ignore', 'pipe', 'inherit'] })
  const lines = []
  const waiting = []
  let rest = ''
  child.stdout.setEncoding('utf8')
  child.stdout.on('data', (chunk) => {
    rest += chunk
    let at
    while ((at = rest.indexOf('\n')) >= 0) {
      const line = rest.slice(0, at)
      rest = rest.slice(at + 1)
      if (waiting.length) waiting.shift()(line)
      else lines.push(line)
    }
  })
  const nextLine = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((r) => waiting.push(r)))
  const first = await Promise.race([
    nextLine(),
    new Promise((r) => child.once('exit', (code) => r(`exit ${code}`))),
  ])
  assert.equal(first, 'ready', 'the entry window is up with its entry focused')
  return {
    text() {
      child.kill('SIGUSR1')
      return nextLine()
    },
    stop() {
      child.kill('SIGTERM')
    },
  }
}


/**
 * Quits the app (its session ends, as the tray's quit does) right after a
 * release, while the take is recognised: the app ends at once with status 0,
 * for either engine.
 */
async function quitWhileRecognising(app) {
  await postEvents(app.browser, ['ptt-press'])
  await waitFor(() => recordersOf(app.home).length === 1, { what: 'the recorder to run' })
  await holdFor(2000)
  await postEvents(app.browser, ['ptt-release'])
  const started = Date.now()
  await app.stop()
  const took = Date.now() - started
  assert.ok(took < 10000 * SLOWDOWN, `the app took ${took} ms to end`)
}

describe('dictation in the real app', { skip: !existsSync(fixtureModel) && 'fixture model not built' }, () => {
  let server
  let microphone
  let tray
  let notifications
  let app
  let appEnv
  before(async () => {
    server = await startModelServer(fixtureModel)
    tray = await startTrayLog()
    notifications = await startNotificationServer()
    const home = makeHome()
    microphone = startMicrophone(home)
    appEnv = {
      TARVO_AUDIO_DEVICE: 'quedramic',
      QUEDRA_MODEL_BASE_URL: `http://127.0.0.1:${server.address().port}`,
      ...modelHashEnv('tiny', fixtureModel),
      // A line per recognition (audio length, passes, milliseconds), shown
      // when a test about the parts fails.
      QUEDRA_RECOGNITION_TRACE: path.join(home, 'recognitions.txt'),
    }
    app = await startApp({ home, env: appEnv })
    await useSettings(app.browser, SETTINGS)
  })
  after(async () => {
    await app?.stop()
    microphone?.stop()
    tray?.stop()
    notifications?.stop()
    if (app) removeHome(app.home)
    server?.close()
  })

  it('a 100 ms tap leaves no recorder, no take file, and the box, toast and tray as they were', async () => {
    const trayBefore = tray.states().length
    await postEvents(app.browser, ['ptt-press', 'ptt-release'], 100)
    await waitFor(() => recordersOf(app.home).length === 0 && takeFiles().length === 0, {
      what: 'the tap to be cleared away',
    })
    // Nothing announces that nothing is shown, so the page waits half a
    // second on its own timers: any timer the tap left behind (the 150 ms
    // one that shows a dictation) is due sooner and has run by then, however
    // late a busy machine runs them, and its tray call has had time to
    // arrive.
    await app.browser.executeAsync((done) => setTimeout(done, 500))
    const v = await view(app.browser)
    assert.equal(v.box, '')
    assert.equal(v.toast, null)
    assert.ok(!tray.states().slice(trayBefore).includes('recording'))
  })

  it('the test button records 5 s, downloads the model with banner and progress, and transcribes', async () => {
    await app.browser.$('button.test-button').click()
    const recording = await view(app.browser)
    assert.equal(recording.box, '⏳ Grabando 5s... habla ahora')
    assert.equal(recording.testing, true)

    const seen = await waitFor(
      async () => {
        const v = await view(app.browser)
        return v.progress && /^\d+ MB \/ \d+ MB · \d+ %$/.test(v.progress) ? v : null
      },
      { timeout: 60000, interval: 25, what: 'the download progress' },
    )
    assert.equal(
      seen.banner.split('…')[0] + '…',
      '📥 Descargando modelo Whisper tiny (74 MB) — primera vez, puede tardar varios minutos…',
    )

    const toasts = new Set()
    const done = await waitFor(
      async () => {
        const v = await view(app.browser)
        if (v.toast) toasts.add(v.toast)
        return v.testing === false ? v : null
      },
      { timeout: 60000, what: 'the end of the test recording' },
    )
    assert.ok(toasts.has('✅ Modelo descargado. Transcribiendo…'), [...toasts].join(' | '))
    assert.equal(done.box, 'hola mundo')
    assert.equal(done.banner, null)
    const models = path.join(app.home, '.local/share/quedra/models/ggml-tiny.bin')
    assert.equal(statSync(models).size, statSync(fixtureModel).size)
  })

  it('push-to-talk runs the recorder while the key is held and brings the text back', async () => {
    // The test button's take before this one may still be ending on a busy machine.
    await waitFor(() => tray.states().at(-1) === 'idle', { timeout: 60000, what: 'the idle tray' })
    const trayBefore = tray.states().length
    const notifiedBefore = notifications.bodies().length
    await postEvents(app.browser, ['ptt-press'])
    const listening = await waitFor(
      async () => {
        const v = await view(app.browser)
        return recordersOf(app.home).length === 1 && v.box === '🦜 Escuchando…' ? v : null
      },
      { what: 'the recorder to run' },
    )
    assert.equal(listening.box, '🦜 Escuchando…')
    // The key held 1.5 s, as a user speaks. A release late on a busy machine
    // changes nothing checked: tiny's estimate stays ~1 s up to 7 s.
    await holdFor(1500)
    await postEvents(app.browser, ['ptt-release'])
    await waitFor(async () => (await view(app.browser)).box === 'hola mundo', {
      timeout: 60000,
      what: 'the transcription',
    })
    assert.deepEqual(recordersOf(app.home), [], 'the recorder was stopped')
    await waitFor(() => tray.states().at(-1) === 'idle', { what: 'the tray back to idle' })
    const road = tray.states().slice(trayBefore)
    assert.ok(inOrder(road, ['recording', 'transcribing', 'idle']), road.join(' → '))

    await waitFor(() => notifications.bodies().length >= notifiedBefore + 2, { what: 'the notifications' })
    const [heard, transcribing, ...rest] = notifications.bodies().slice(notifiedBefore)
    assert.deepEqual(heard, ['🦜 Escuchando…', 60000])
    // "tiny" estimates a fifth of the duration: 1 s, so the notification stays 2500 ms.
    assert.match(transcribing[0], /^✏️ Transcribiendo audio de \d+s \(~1s\)$/)
    assert.equal(transcribing[1], 2500)
    assert.deepEqual(rest, [])
  })

  it('a long take is recognised in parts at its pauses while it is recorded, and delivered once, joined', async () => {
    await waitFor(() => tray.states().at(-1) === 'idle', { timeout: 60000, what: 'the idle tray' })
    microphone.silent = false
    await postEvents(app.browser, ['ptt-press'])
    await waitFor(() => recordersOf(app.home).length === 1, { what: 'the recorder to run' })
    const dropped = microphone.dropped
    // Speech, a pause, speech, a pause, and speech up to the release: two
    // parts are cut while the key is held (each pause follows 3 s of voice).
    // The last speech goes on until a part's text has shown, bounded: on a
    // busy machine a part's recognition can end after the planned second.
    const inProgress = new Set()
    const partShown = () => [...inProgress].some((t) => t.endsWith('hola mundo'))
    for (const [speaking, ms, longest] of [
      [true, 3600], [false, 900], [true, 3600], [false, 900], [true, 1000, 15000 * SLOWDOWN],
    ]) {
      microphone.speak(speaking)
      const start = Date.now()
      while (Date.now() - start < ms || (longest && !partShown() && Date.now() - start < longest)) {
        const shown = await app.browser.execute(
          () => document.querySelector('.last-text.in-progress')?.textContent.trim() ?? '',
        )
        if (shown) inProgress.add(shown.replace(/\s+/g, ' '))
        await holdFor(100)
      }
    }
    // The parts' text showed in the window before the release.
    assert.ok(
      partShown(),
      `in progress before release: ${[...inProgress].join(' | ')}; recognitions so far:\n${recognitions(app.home)}`,
    )
    // Counted at the release: after it nobody reads the FIFO, which fills.
    const droppedWhileRecording = microphone.dropped - dropped
    await postEvents(app.browser, ['ptt-release'])
    const done = await waitFor(
      async () => {
        const v = await view(app.browser)
        return v.box.startsWith('hola') && !v.box.includes('Transcribiendo') ? v : null
      },
      { timeout: 60000, what: 'the joined transcription' },
    )
    // Each part says "hola mundo"; the rest, with the parts' text as its
    // prompt, moves the fixture's script to its "hola Quedra" (without that
    // prompt it would say "hola mundo" too).
    assert.equal(done.box, 'hola mundo hola mundo hola Quedra')
    assert.equal(
      await app.browser.execute(() => document.querySelector('.in-progress') === null),
      true,
      'the text in progress gave way to the result',
    )
    // arecord kept reading while the parts were recognised: the microphone
    // never found its FIFO full during the take.
    assert.equal(droppedWhileRecording, 0)
  })

  it('the vocabulary and the prefix typed in the window apply to the next dictation', async () => {
    await app.browser.$('textarea').setValue('Quedra')
    await app.browser.$('#auto-prefix-input').setValue('»')
    await postEvents(app.browser, ['ptt-press'])
    await waitFor(() => recordersOf(app.home).length === 1, { what: 'the recorder to run' })
    // Capture starts on key-down: a release this soon would be a tap, which
    // is dropped. Hold the key for a second of the microphone's sound.
    await holdFor(1000)
    await postEvents(app.browser, ['ptt-release'])
    await waitFor(async () => (await view(app.browser)).box === '» hola Quedra', {
      timeout: 60000,
      what: 'the transcription with the prompt',
    })
  })

  // The key is a real one: xdotool presses Right Control through XTEST, and
  // the app hears it as the X server's raw key event (no /dev/input here).
  it('a real X key press dictates; auto-paste with copies off lands the joined text in the focused window and leaves the clipboard empty', async () => {
    await setSwitch(app.browser, 'Copiar al portapapeles', false)
    await setSwitch(app.browser, 'Auto-pegar tras transcribir', true)
    await app.browser.execute(() => document.activeElement?.blur())
    // The entry window opens after the app's, so it has the keyboard focus.
    const entry = await startEntryWindow()
    try {
      assert.equal(spawnSync('xdotool', ['keydown', 'Control_R']).status, 0)
      await waitFor(() => recordersOf(app.home).length === 1, { what: 'the recorder to run' })
      await holdFor(1000)
      assert.equal(spawnSync('xdotool', ['keyup', 'Control_R']).status, 0)
      // The app pastes through XTEST (ydotool cannot inject here: no /dev/uinput).
      const toasts = new Set()
      await waitFor(
        async () => {
          const v = await view(app.browser)
          if (v.toast) toasts.add(v.toast)
          return v.box === '» hola Quedra' && (await entry.text()) === '» hola Quedra'
        },
        { timeout: 60000, what: 'the text in the entry window' },
      )
      // With copies off the paste's text does not stay on the clipboard.
      await waitFor(() => xclipboard() === '', { what: 'the clipboard to be emptied' })
      const v = await view(app.browser)
      if (v.toast) toasts.add(v.toast)
      assert.deepEqual([...toasts], [], 'no fall-back was needed')
      assert.equal(await entry.text(), '» hola Quedra', 'pasted once')
    } finally {
      entry.stop()
    }
  })

  it('toggle mode with the real X key: a press starts, its release does not stop, the next press ends', async () => {
    await useSettings(app.browser, { pttMode: 'toggle', copyClipboard: false, autotype: true })
    await app.browser.execute(() => document.activeElement?.blur())
    const entry = await startEntryWindow()
    try {
      assert.equal(spawnSync('xdotool', ['key', 'Control_R']).status, 0)
      await waitFor(() => recordersOf(app.home).length === 1, { what: 'the recorder to run' })
      await holdFor(1500)
      assert.equal(recordersOf(app.home).length, 1, 'the release did not stop it')
      assert.equal((await view(app.browser)).box, '🦜 Escuchando…')
      assert.equal(spawnSync('xdotool', ['key', 'Control_R']).status, 0)
      await waitFor(async () => (await entry.text()) === '» hola Quedra', {
        timeout: 60000,
        what: 'the text in the entry window',
      })
      assert.deepEqual(recordersOf(app.home), [], 'the second press stopped the recorder')
    } finally {
      entry.stop()
      await useSettings(app.browser, { pttMode: 'hold' })
    }
  })

  // Our window with a focused text entry (tests/tools/entry_window.c); Xvfb
  // has no window manager, so the window takes the input focus itself and
  // says "ready" once it has it.
  async function entryWindow(windowClass) {
    const child = spawn(path.join(buildDir, 'tests', 'tools', 'quedra-test-entry-window'), ['--report-keys', windowClass], {
      stdio: ['ignore', 'pipe', 'inherit'],
    })
    let out = ''
    child.stdout.on('data', (d) => { out += d })
    await waitFor(() => out.startsWith('ready\n'), { what: 'the entry window to have the focus' })
    return {
      keys: () => out.split('\n').filter((l) => l.startsWith('key: ')).map((l) => l.slice(5)),
      async text() {
        const before = out.length
        child.kill('SIGUSR1')
        await waitFor(() => out.length > before && out.endsWith('\n'), { what: 'the entry text' })
        return out.slice(before, -1)
      },
      stop: () => child.kill('SIGKILL'),
    }
  }

  it('with copies off, a dictation lands in the focused GTK entry, and a terminal gets Ctrl+Shift+V', async () => {
    await setSwitch(app.browser, 'Copiar al portapapeles', false)
    await setSwitch(app.browser, 'Auto-pegar tras transcribir', true)
    await app.browser.execute(() => document.activeElement?.blur())
    for (const [windowClass, key, landed] of [
      ['Gedit', 'ctrl+v', '» hola Quedra'],
      // A GTK entry does not paste on Ctrl+Shift+V: only the key tells.
      ['XTerm', 'ctrl+shift+v', ''],
    ]) {
      const entry = await entryWindow(windowClass)
      try {
        await postEvents(app.browser, ['ptt-press'])
        await waitFor(() => recordersOf(app.home).length === 1, { what: 'the recorder to run' })
        await holdFor(1000)
        await postEvents(app.browser, ['ptt-release'])
        await waitFor(() => entry.keys().length > 0, { timeout: 60000, what: `the paste into ${windowClass}` })
        assert.deepEqual(entry.keys(), [key], windowClass)
        // The key shows at once; the text the paste asks for comes later.
        if (landed) await waitFor(async () => (await entry.text()) === landed, { what: `the text in ${windowClass}` })
        assert.equal(await entry.text(), landed, windowClass)
        // Copies off: the clipboard is emptied after the paste.
        await waitFor(() => xclipboard() === '', { what: 'the clipboard emptied' })
      } finally {
        entry.stop()
      }
    }
  })

  it('a paste no injector could make leaves the text on the clipboard, also with copies off', async () => {
    // Restart in a Wayland session (weston; the window stays on the X
    // server, as an XWayland window's does), where XTEST would reach no
    // Wayland window: wtype finds no virtual keyboard on weston, as on GNOME
    // and KDE, and ydotool fails (a real one cannot run here anyway).
    const home = app.home
    await app.stop()
    const stubs = mkdtempSync(path.join(os.tmpdir(), 'quedra-injectors-'))
    writeFileSync(path.join(stubs, 'ydotool'), '#!/bin/sh\nexit 1\n', { mode: 0o755 })
    const wayland = { ...process.env, WAYLAND_DISPLAY: process.env.QUEDRA_TEST_WAYLAND_DISPLAY }
    app = await startApp({
      home,
      env: { ...appEnv, PATH: `${stubs}:${process.env.PATH}`, WAYLAND_DISPLAY: wayland.WAYLAND_DISPLAY, GDK_BACKEND: 'x11' },
    })
    await waitFor(() => app.browser.execute(() => !!document.querySelector('.test-button')), { what: 'the page' })
    await setSwitch(app.browser, 'Copiar al portapapeles', false)
    await app.browser.execute(() => document.activeElement?.blur())
    const wlClipboard = () => run('wl-paste', ['--no-newline'], { env: wayland }).stdout
    spawnSync('wl-copy', [], { input: 'antes', env: wayland, stdio: ['pipe', 'ignore', 'ignore'] })
    await waitFor(() => wlClipboard() === 'antes', { what: 'the old clipboard' })

    await postEvents(app.browser, ['ptt-press'])
    await waitFor(() => recordersOf(app.home).length === 1, { what: 'the recorder to run' })
    // Capture starts on key-down: a release this soon would be a tap, which
    // is dropped. Hold the key for a second of the microphone's sound.
    await holdFor(1000)
    await postEvents(app.browser, ['ptt-release'])
    await waitFor(
      async () => (await view(app.browser)).toast === 'Texto en portapapeles (auto-paste no disponible)',
      { timeout: 60000, what: 'the fall-back toast' },
    )
    assert.equal(wlClipboard(), '» hola Quedra')
    rmSync(stubs, { recursive: true, force: true })
  })

  it('quitting right after a release, while the take is recognised, ends the app at once and cleanly', async () => {
    const { home } = app
    await quitWhileRecognising(app)
    app = null
    removeHome(home)
  })
})

describe('takes queued behind the first model download', { skip: !existsSync(fixtureModel) && 'fixture model not built' }, () => {
  let server
  let microphone
  let notifications
  let app
  before(async () => {
    // Slow enough (74 MB at 1 MB every 120 ms) for three takes to queue behind it.
    server = await startModelServer(fixtureModel, 120)
    notifications = await startNotificationServer()
    const home = makeHome()
    microphone = startMicrophone(home)
    // What a crash leaves: a take in the private recording folder, of an
    // instance whose lock file is there but held by no one, and one of an
    // earlier version.
    const dir = takeFolder()
    mkdirSync(dir, { recursive: true, mode: 0o700 })
    writeFileSync(path.join(dir, 'instance-CRASH1.lock'), '', { mode: 0o600 })
    writeFileSync(path.join(dir, 'take-CRASH1-abc123.wav'), 'RIFF', { mode: 0o600 })
    writeFileSync(path.join(dir, 'take-CRASH2.wav'), 'RIFF', { mode: 0o600 })
    app = await startApp({
      home,
      env: {
        TARVO_AUDIO_DEVICE: 'quedramic',
        QUEDRA_MODEL_BASE_URL: `http://127.0.0.1:${server.address().port}`,
        ...modelHashEnv('tiny', fixtureModel),
      },
    })
    await useSettings(app.browser, SETTINGS)
  })
  after(async () => {
    await app?.stop()
    microphone?.stop()
    notifications?.stop()
    if (app) removeHome(app.home)
    server?.close()
  })

  it('a leftover take of a crash is gone after start', () => {
    assert.deepEqual(takeFiles(), [])
    assert.equal(existsSync(path.join(takeFolder(), 'instance-CRASH1.lock')), false)
  })

  it('three quick takes each deliver once, in order, and leave no file behind', async () => {
    const boxes = []
    const watch = setInterval(async () => {
      try {
        const v = await view(app.browser)
        if (boxes.at(-1) !== v.box) boxes.push(v.box)
      } catch {
        // the page is busy
      }
    }, 50)
    // The fixture model says the same words for every take, so the takes are
    // told apart by their lengths: about 1 s, 2 s and 3 s.
    for (let i = 0; i < 3; i++) {
      await postEvents(app.browser, ['ptt-press'])
      await waitFor(() => recordersOf(app.home).length === 1, { what: `take ${i + 1} recording` })
      await holdFor(600 + 1000 * i)
      await postEvents(app.browser, ['ptt-release'])
      await waitFor(() => recordersOf(app.home).length === 0, { what: `take ${i + 1} stopped` })
    }
    // All three are queued while the model is still downloading.
    assert.ok((await view(app.browser)).banner, 'the model download is still running')
    await waitFor(() => notifications.bodies().filter(([b]) => b.startsWith('✏️')).length === 3, {
      timeout: 120000,
      what: 'three transcriptions',
    })
    const transcribing = notifications.bodies().filter(([b]) => b.startsWith('✏️')).map(([b]) => b)
    transcribing.forEach((body, i) => assert.match(body, new RegExp(`de ${i + 1}s `), transcribing.join(' | ')))
    // The history keeps every delivered text, newest first.
    const delivered = () =>
      app.browser.execute(() =>
        [...document.querySelectorAll('[data-section="history"] .history-entry')].map((entry) => ({
          text: entry.querySelector('.history-text')?.textContent,
          seconds: entry.querySelector('.history-details')?.textContent.split(' · ')[1],
        })),
      )
    await waitFor(async () => (await delivered()).length === 3 && takeFiles().length === 0, {
      timeout: 60000,
      what: 'three delivered texts and no take file left',
    })
    clearInterval(watch)
    assert.ok(!boxes.some((b) => b.startsWith('❌')), boxes.join(' | '))
    assert.equal((await view(app.browser)).box, 'hola mundo')
    assert.deepEqual(await delivered(), [
      { text: 'hola mundo', seconds: '3s' },
      { text: 'hola mundo', seconds: '2s' },
      { text: 'hola mundo', seconds: '1s' },
    ])
  })

  it('a silent take delivers nothing and says no voice was heard', async () => {
    spawnSync('xclip', ['-selection', 'clipboard'], { input: 'antes', stdio: ['pipe', 'ignore', 'ignore'] })
    microphone.silent = true
    // The download's toast may have come less than 3 s before.
    const toasts = await watchToasts(app.browser)
    await postEvents(app.browser, ['ptt-press'])
    await waitFor(() => recordersOf(app.home).length === 1, { what: 'the recorder' })
    // Held until the press is a dictation and its take holds half a second
    // of the silence.
    await waitFor(
      async () => (await view(app.browser)).box === '🦜 Escuchando…' && takeBytes() >= 44 + 16000,
      { what: 'half a second of silence recorded' },
    )
    await postEvents(app.browser, ['ptt-release'])
    await waitFor(async () => (await toasts()).includes('No se oyó ninguna voz'), {
      timeout: 60000,
      what: 'the no-voice toast',
    })
    microphone.silent = false
    assert.equal((await view(app.browser)).box, '(sin audio detectado)')
    assert.equal(xclipboard(), 'antes')
    await waitFor(() => takeFiles().length === 0, { what: 'the silent take deleted' })
  })
})

describe('dictation with the Parakeet engine', { skip: !existsSync(parakeetModel) && 'fixture model not built' }, () => {
  let server
  let microphone
  let app
  before(async () => {
    server = await startModelServer(parakeetModel, 30, 0, PARAKEET)
    const home = makeHome()
    microphone = startMicrophone(home)
    app = await startApp({
      home,
      env: {
        TARVO_AUDIO_DEVICE: 'quedramic',
        QUEDRA_MODEL_BASE_URL: `http://127.0.0.1:${server.address().port}`,
        ...modelHashEnv(PARAKEET, parakeetModel),
        // The fixture is far smaller than the published file.
        QUEDRA_TEST_MODEL_SIZE: `${PARAKEET}=${statSync(parakeetModel).size}`,
        QUEDRA_RECOGNITION_TRACE: path.join(home, 'recognitions.txt'),
      },
    })
    await useSettings(app.browser, { ...SETTINGS, whisperModel: PARAKEET, autotype: true })
  })
  after(async () => {
    await app?.stop()
    microphone?.stop()
    if (app) removeHome(app.home)
    server?.close()
  })

  it('a real X key press downloads the model and lands its text in the focused window', async () => {
    await app.browser.execute(() => document.activeElement?.blur())
    const entry = await startEntryWindow()
    try {
      assert.equal(spawnSync('xdotool', ['keydown', 'Control_R']).status, 0)
      await waitFor(() => recordersOf(app.home).length === 1, { what: 'the recorder to run' })
      await holdFor(1000)
      assert.equal(spawnSync('xdotool', ['keyup', 'Control_R']).status, 0)
      await waitFor(async () => (await entry.text()) === 'hola mundo', {
        timeout: 60000,
        what: `the text in the entry window; recognitions:\n${recognitions(app.home)}`,
      })
      assert.equal((await view(app.browser)).box, 'hola mundo')
    } finally {
      entry.stop()
    }
  })

  it('a long take is recognised in parts at its pauses, shown while recorded, and delivered joined', async () => {
    await useSettings(app.browser, { autotype: false })
    await postEvents(app.browser, ['ptt-press'])
    await waitFor(() => recordersOf(app.home).length === 1, { what: 'the recorder to run' })
    const inProgress = new Set()
    for (const [speaking, ms] of [[true, 3600], [false, 900], [true, 3600], [false, 900], [true, 1000]]) {
      microphone.speak(speaking)
      const start = Date.now()
      while (Date.now() - start < ms) {
        const shown = await app.browser.execute(
          () => document.querySelector('.last-text.in-progress')?.textContent.trim() ?? '',
        )
        if (shown) inProgress.add(shown.replace(/\s+/g, ' '))
        await holdFor(100)
      }
    }
    assert.ok([...inProgress].some((t) => t.endsWith('hola mundo')), `in progress: ${[...inProgress].join(' | ')}`)
    await postEvents(app.browser, ['ptt-release'])
    const done = await waitFor(
      async () => {
        const v = await view(app.browser)
        return v.box.startsWith('hola') && !v.box.includes('Transcribiendo') ? v : null
      },
      { timeout: 60000, what: 'the joined transcription' },
    )
    // Two parts and the rest, each "hola mundo": Parakeet has no prompt to
    // carry the parts' words into the rest.
    assert.equal(done.box, 'hola mundo hola mundo hola mundo', recognitions(app.home))
  })

  it('quitting right after a release, while the take is recognised, ends the app at once and cleanly', async () => {
    const { home } = app
    await quitWhileRecognising(app)
    app = null
    removeHome(home)
  })
})
