// Take files in the real app: two instances of one user (two logins, so two
// session buses) share the take folder, and each records and delivers its
// own take while the other starts and stops; a full take folder (a small
// tmpfs in a mount namespace of the app's own) ends a take, which is still
// delivered, with a warning the window shows.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import {
  BIN, isTakeName, makeHome, modelHashEnv, recorderWithFifo, removeHome, run, startApp, startMicrophone,
  startModelServer, takeFolder, useSettings, waitFor,
} from './harness.mjs'

const buildDir = process.env.QUEDRA_BUILD_DIR ?? path.dirname(path.dirname(BIN))
// Says " hola mundo" whatever the audio.
const fixtureModel = path.join(buildDir, 'fixtures', 'ggml-tiny-hola-mundo.bin')

const SETTINGS = { whisperModel: 'tiny', whisperLanguage: 'es', autotype: false, copyClipboard: false }

const holdFor = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

/** A session bus of its own, for a second login's instance; `stop()` ends it by its pid. */
async function startSessionBus() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'quedra-e2e-bus-'))
  const socket = path.join(dir, 'bus')
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=unix:path=${socket}`], {
    stdio: 'ignore',
  })
  await waitFor(() => existsSync(socket), { what: 'the second session bus' })
  return {
    address: `unix:path=${socket}`,
    async stop() {
      daemon.kill('SIGTERM')
      await new Promise((r) => (daemon.exitCode !== null ? r() : daemon.once('exit', r)))
      rmSync(dir, { recursive: true, force: true })
    },
  }
}

/** Posts a native event to the page, as the key's source does. */
function post(app, event) {
  return app.browser.execute((name) => window.postMessage({ quedra: 'event', event: name, payload: null }, '*'), event)
}

/** What the window shows: the box, the warning under it and the history's entries. */
function shown(app) {
  return app.browser.execute(() => ({
    box: document.querySelector('.last-text')?.textContent ?? '',
    warning: document.querySelector('.last-warning')?.textContent.trim() ?? '',
    history: [...document.querySelectorAll('[data-section="history"] .history-entry')].map((entry) => ({
      text: entry.querySelector('.history-text')?.textContent,
      seconds: entry.querySelector('.history-details')?.textContent.split(' · ')[1],
    })),
  }))
}

/**
 * One instance of the app for one login: its own home, microphone and model
 * server, and `env` (a session bus of its own). `press()` starts a take and
 * resolves once its recorder has the microphone; `release()` ends it.
 */
async function startInstance(env = {}, options = {}) {
  const home = makeHome()
  const microphone = startMicrophone(home)
  const server = await startModelServer(fixtureModel)
  const app = await startApp({
    home,
    env: {
      TARVO_AUDIO_DEVICE: 'quedramic',
      QUEDRA_MODEL_BASE_URL: `http://127.0.0.1:${server.address().port}`,
      ...modelHashEnv('tiny', fixtureModel),
      ...env,
    },
    ...options,
  })
  await useSettings(app.browser, SETTINGS)
  const fifo = path.join(home, 'mic')
  return {
    app,
    recording: () => recorderWithFifo(home, fifo) !== null,
    async press() {
      await post(app, 'ptt-press')
      await waitFor(() => recorderWithFifo(home, fifo) !== null, { what: 'the take recording' })
    },
    async release() {
      await post(app, 'ptt-release')
      await waitFor(() => recorderWithFifo(home, fifo) === null, { what: 'the take stopped' })
    },
    async stop() {
      await app.stop()
      microphone.stop()
      server.close()
      removeHome(home)
    },
  }
}

/** Waits for the instance's history to list `count` texts and answers what it shows. */
async function delivered(instance, count) {
  return waitFor(
    async () => {
      const now = await shown(instance.app)
      return now.history.length >= count && now.box === 'hola mundo' ? now : null
    },
    { timeout: 90000, what: `${count} delivered text(s)` },
  )
}

const takes = () => (existsSync(takeFolder()) ? readdirSync(takeFolder()).filter(isTakeName) : [])

describe('two logins of one user', { skip: !existsSync(fixtureModel) && 'fixture model not built' }, () => {
  let bus
  let first
  let second
  before(async () => {
    bus = await startSessionBus()
    first = await startInstance()
  })
  after(async () => {
    await second?.stop()
    await first?.stop()
    await bus?.stop()
  })

  it('each records and delivers its own take while the other starts, dictates and quits', async () => {
    // The first login records; the second one starts meanwhile (clearing the
    // leftovers of its folder), dictates a take of its own and quits.
    await first.press()
    const recording = takes()
    assert.equal(recording.length, 1, recording.join(' '))
    second = await startInstance({ DBUS_SESSION_BUS_ADDRESS: bus.address })
    assert.deepEqual(takes(), recording, "the second login's start leaves the first one's take alone")
    await second.press()
    await holdFor(1200)
    await second.release()
    const secondShows = await delivered(second, 1)
    assert.equal(secondShows.warning, '')
    assert.deepEqual(secondShows.history.map((h) => h.text), ['hola mundo'])
    await second.stop()
    second = null
    assert.ok(takes().includes(recording[0]), "the second login's quit leaves the first one's take alone")
    assert.ok(first.recording(), 'the first take still records')

    await first.release()
    const firstShows = await delivered(first, 1)
    assert.equal(firstShows.warning, '')
    assert.deepEqual(firstShows.history.map((h) => h.text), ['hola mundo'])
    assert.ok(Number.parseInt(firstShows.history[0].seconds) >= 3, firstShows.history[0].seconds)
    await waitFor(() => takes().length === 0, { what: 'the delivered takes deleted' })
  })

  it('and the other way round: a new login records while the first one quits', async () => {
    await second?.stop()
    second = await startInstance({ DBUS_SESSION_BUS_ADDRESS: bus.address })
    await second.press()
    await first.stop()
    first = null
    assert.equal(takes().length, 1, "the first login's quit leaves the new one's take alone")
    first = await startInstance()
    await holdFor(500)
    await second.release()
    const shows = await delivered(second, 1)
    assert.equal(shows.warning, '')
    assert.deepEqual(shows.history.map((h) => h.text), ['hola mundo'])
  })
})

// unshare(1) makes the driver's, and so the app's, mount namespace; the
// tmpfs is mounted in it over the take folder, where only this app sees it.
const canUnshare = run('unshare', ['--mount', '--propagation', 'private', 'true']).status === 0
if (!canUnshare) console.log('SKIPPED: a full take folder: no private mount namespace here (unshare -m needs root)')

describe('a full take folder', { skip: (!existsSync(fixtureModel) && 'fixture model not built') || (!canUnshare && 'SKIPPED: unshare -m is refused here') }, () => {
  let instance
  before(async () => {
    mkdirSync(takeFolder(), { recursive: true, mode: 0o700 })
    instance = await startInstance({}, {
      launcher: ['unshare', '--mount', '--propagation', 'private'],
      beforeSession(pid) {
        const mounted = run('nsenter', [`--target=${pid}`, '--mount', 'mount', '-t', 'tmpfs', '-o', 'size=96k,mode=0700',
          'tmpfs', takeFolder()])
        assert.equal(mounted.status, 0, mounted.stderr)
      },
    })
  })
  after(async () => {
    await instance?.stop()
  })

  it('ends a 5 s take at 3 s of sound: what was kept is delivered and the window says why', async () => {
    await instance.press()
    await holdFor(5200)
    await instance.release()
    // 3 s of sound fill 96 kB; the time held reads 5 s, or 6 on a loaded
    // machine whose release came late.
    const shows = await delivered(instance, 1)
    assert.match(shows.warning, /^⚠️ Grabación cortada: se guardaron 3 s de [56] s y solo se transcribe esa parte\. arecord se detuvo antes de tiempo \(exit=Some\(1\)\): .*No space left on device\. La carpeta de grabación .*\/quedra está llena\.$/, shows.warning)
    assert.deepEqual(shows.history.map((h) => h.text), ['hola mundo'])
    // The folder outside the app's namespace never held its take.
    assert.deepEqual(takes(), [])
  })
})
