// The recorder, clipboard, delivery and notification commands, each once
// through the real page bridge of the real app. The app's PATH is a private
// folder: real programs are linked into it, and ydotool (which cannot run
// here: no /dev/uinput) is a stand-in that logs its arguments and what the
// clipboard held. Under X11 the paste chord goes through XTEST. arecord reads a FIFO "microphone" that the test feeds in
// real time through an ALSA file PCM in the app's own asoundrc.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import {
  chmodSync, closeSync, constants, existsSync, mkdtempSync, openSync, readFileSync, rmSync,
  statSync, symlinkSync, unlinkSync, writeFileSync, writeSync,
} from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, describe, it } from 'node:test'
import { isTakeName, makeHome, removeHome, run, startApp, takeFolder, waitFor } from './harness.mjs'

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures')

function xclipboard() {
  return run('xclip', ['-o', '-selection', 'clipboard']).stdout
}

describe('recorder, clipboard, delivery and notify through the bridge', () => {
  let app, bin, tmp, mic, feeder, notifications, record

  before(async () => {
    bin = mkdtempSync(path.join(os.tmpdir(), 'quedra-e2e-bin-'))
    tmp = mkdtempSync(path.join(os.tmpdir(), 'quedra-e2e-tmp-'))
    for (const p of ['WebKitWebDriver', 'arecord', 'notify-send', 'cat', 'xclip']) {
      symlinkSync(`/usr/bin/${p}`, path.join(bin, p))
    }
    const home = makeHome()
    mic = path.join(home, 'mic')
    run('mkfifo', [mic])
    writeFileSync(path.join(home, '.asoundrc'),
      `pcm.quedramic { type file slave.pcm "null" file "/dev/null" infile "${mic}" format "raw" }\n`)
    // Read-write and non-blocking: opening never waits and a full FIFO is skipped.
    const fd = openSync(mic, constants.O_RDWR | constants.O_NONBLOCK)
    const chunk = Buffer.alloc(3200)
    feeder = setInterval(() => { try { writeSync(fd, chunk) } catch { /* full */ } }, 100)
    feeder.fd = fd

    record = path.join(tmp, 'notifications.jsonl')
    notifications = spawn('/usr/bin/python3', [path.join(fixtures, 'notification_server.py'), record],
      { stdio: 'ignore' })
    await waitFor(() => existsSync(`${record}.ready`), { what: 'the notification server', timeout: 60000 })

    app = await startApp({
      home,
      env: { PATH: bin, TMPDIR: tmp, TARVO_AUDIO_DEVICE: 'quedramic', STUB_DIR: bin },
    })
  })

  after(async () => {
    await app?.stop()
    clearInterval(feeder)
    closeSync(feeder.fd)
    notifications?.kill('SIGTERM')
    removeHome(app?.home ?? '')
    rmSync(bin, { recursive: true, force: true })
    rmSync(tmp, { recursive: true, force: true })
  })

  function ydotool(exitCode) {
    const script = path.join(bin, 'ydotool')
    writeFileSync(script, '#!/bin/sh\n' +
      'printf "%s\\t%s\\n" "$*" "$(/usr/bin/xclip -o -selection clipboard)" >> "$STUB_DIR/ydotool.log"\n' +
      `exit ${exitCode}\n`)
    chmodSync(script, 0o755)
  }
  function noYdotool() {
    rmSync(path.join(bin, 'ydotool'), { force: true })
  }
  function ydotoolLog() {
    const file = path.join(bin, 'ydotool.log')
    const lines = existsSync(file) ? readFileSync(file, 'utf8').trim().split('\n') : []
    rmSync(file, { force: true })
    return lines.filter(Boolean).map((l) => l.split('\t'))
  }

  it('records: timed, open-ended and stop, each take in its own file', async () => {
    const folder = takeFolder()
    const isTake = (p) => path.dirname(p) === folder && isTakeName(path.basename(p))
    // The timed recording runs on the FIFO microphone too: 1 s takes about 1 s.
    const timed = await app.invoke('start_recording', { seconds: 1 })
    assert.equal(timed.ok, true)
    assert.ok(isTake(timed.value), timed.value)
    assert.equal(statSync(timed.value).size, 44 + 32000)

    assert.deepEqual(await app.invoke('stop_recording'), { ok: false, error: 'no hay grabación en curso' })
    const started = await app.invoke('start_recording_continuous')
    assert.equal(started.ok, true)
    assert.ok(isTake(started.value), started.value)
    assert.notEqual(started.value, timed.value)
    await waitFor(() => statSync(started.value).size > 44, { what: 'sound in the open-ended take' })
    assert.deepEqual(await app.invoke('stop_recording'), { ok: true, value: started.value })
    assert.ok(statSync(started.value).size > 44)
    // The earlier take is still there: a new take never touches another's file.
    assert.equal(statSync(timed.value).size, 44 + 32000)
  })

  it('copies to the clipboard, and the shell facility reads and writes it', async () => {
    const text = 'canción 😀 "a;b"'
    assert.deepEqual(await app.invoke('copy_to_clipboard', { text }), { ok: true, value: null })
    assert.equal(xclipboard(), text)
    assert.deepEqual(await app.invoke('clipboard.read_text'), { ok: true, value: text })
    assert.deepEqual(await app.invoke('clipboard.write_text', { text: 'otro' }), { ok: true, value: null })
    assert.equal(xclipboard(), 'otro')
  })

  it('pastes through XTEST, with no injector program and ydotool never asked', async () => {
    noYdotool()
    // The app's own window has the focus, with nothing in its page to paste
    // into.
    await app.browser.execute(() => document.activeElement?.blur())
    assert.deepEqual(await app.invoke('paste_at_cursor', { text: 'pegado', keepInClipboard: false }),
      { ok: true, value: 'paste:xtest_ctrl_v' })
    // Not kept: what the clipboard held before the paste is back.
    assert.equal(xclipboard(), 'otro')
    ydotool(0)
    assert.deepEqual(
      await app.invoke('paste_at_cursor', { text: 'pegado', keepInClipboard: true, pasteShortcut: 'ctrl_shift_v' }),
      { ok: true, value: 'paste:xtest_ctrl_shift_v' })
    assert.deepEqual(ydotoolLog(), [])
    assert.equal(xclipboard(), 'pegado')
  })

  it('types with the typewriter, and leaves the whole text on the clipboard when nothing reads it', async () => {
    // XTEST sends each character's chord to the app's own window, whose
    // page pastes nowhere: no program reads the first character.
    assert.deepEqual(await app.invoke('type_text_typewriter', { text: 'sí😀', delayMs: 10, keepInClipboard: false }),
      { ok: false, error: "typewriter:fallback_clipboard char 0 ('s'): la ventana no leyó el portapapeles en 2 s; el texto entero quedó en el portapapeles" })
    assert.equal(xclipboard(), 'sí😀')
  })

  it('notifies through notify-send', async () => {
    assert.deepEqual(await app.invoke('notify', { title: 'Quedra', body: '🦜 Escuchando…', expireMs: 60000 }),
      { ok: true, value: null })
    // Texts that look like options arrive as written.
    assert.deepEqual(await app.invoke('notify', { title: '-1 grados', body: '--app-name=Evil' }),
      { ok: true, value: null })
    const calls = readFileSync(record, 'utf8').trim().split('\n').map((l) => JSON.parse(l))
    assert.deepEqual(calls.map(({ app, summary, body, expire, hints }) => ({ app, summary, body, expire, transient: hints.transient })), [
      { app: 'notify-send', summary: 'Quedra', body: '🦜 Escuchando…', expire: 60000, transient: 'true' },
      { app: 'notify-send', summary: '-1 grados', body: '--app-name=Evil', expire: 2000, transient: 'true' },
    ])
    unlinkSync(path.join(bin, 'notify-send'))
    assert.deepEqual(await app.invoke('notify', { title: 'Quedra', body: 'x' }), { ok: true, value: null })
  })
})
