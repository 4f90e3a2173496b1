// Push-to-talk's key on a Wayland session (the test desktop's weston) from
// the desktop's global shortcut and from a compositor binding, in the real
// app: the take a press starts records the FIFO microphone, and its release
// ends it and brings the text back.
//
// No desktop portal can run here: tests/portal/test_portal.py owns the
// portal's name on the test desktop's bus, logs what the app asks, and
// presses and releases the shortcut when the test tells it to.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import {
  BIN, makeHome, modelHashEnv, recorderWithFifo, removeHome, run, startApp, startMicrophone, startModelServer,
  startPortal, useSettings, waitFor,
} from './harness.mjs'

const buildDir = process.env.QUEDRA_BUILD_DIR ?? path.dirname(path.dirname(BIN))
const fixtureModel = path.join(buildDir, 'fixtures', 'ggml-tiny-hola-mundo.bin')
const WAYLAND = process.env.QUEDRA_TEST_WAYLAND_DISPLAY

/** The system check's "Atajo de dictado" row, as the native side reports it. */
async function keyboardsRow(app) {
  const answer = await app.invoke('system_check', { model: 'tiny', autoLaunch: true })
  assert.equal(answer.ok, true, answer.error)
  return answer.value.rows.find((r) => r.check === 'keyboards')
}

function holdFor(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

describe('--ptt with no Quedra running', () => {
  it('says so and ends with 1, starting none; a wrong word ends with 2', () => {
    const env = { ...process.env }
    delete env.QUEDRA_AUTOMATION
    const none = spawnSync(BIN, ['--ptt', 'press'], { env, encoding: 'utf8', timeout: 30000 })
    assert.equal(none.status, 1, none.stderr)
    assert.match(none.stderr, /^Quedra no está en marcha: /)
    const owned = run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', 'io.github.quedra.Desktop'])
    assert.equal(owned.stdout, '(false,)', 'no instance was started')

    for (const args of [['--ptt', 'hold'], ['--ptt'], ['--ptt', 'press', 'now']]) {
      const wrong = spawnSync(BIN, args, { env, encoding: 'utf8', timeout: 30000 })
      assert.equal(wrong.status, 2, args.join(' '))
      assert.equal(wrong.stderr.trim(), 'uso: quedra-desktop [--ptt press|release]')
    }
  })
})

describe('the key on a Wayland session', { skip: (!WAYLAND && 'no weston') || (!existsSync(fixtureModel) && 'fixture model not built') }, () => {
  let portal
  let server
  let microphone
  let app
  const fifo = () => path.join(app.home, 'mic')
  before(async () => {
    portal = await startPortal()
    server = await startModelServer(fixtureModel, 0)
    const home = makeHome()
    microphone = startMicrophone(home)
    app = await startApp({
      home,
      env: {
        WAYLAND_DISPLAY: WAYLAND,
        TARVO_AUDIO_DEVICE: 'quedramic',
        QUEDRA_MODEL_BASE_URL: `http://127.0.0.1:${server.address().port}`,
        ...modelHashEnv('tiny', fixtureModel),
      },
    })
    await useSettings(app.browser, { whisperModel: 'tiny', whisperLanguage: 'es', autotype: false, copyClipboard: false })
  })
  after(async () => {
    await app?.stop()
    microphone?.stop()
    await portal?.stop()
    if (app) removeHome(app.home)
    server?.close()
  })

  /** One take: `press`, then the recorder runs; `release`, then it ends and its text joins the history. */
  async function dictate(press, release) {
    const entries = () => app.browser.execute(() => document.querySelectorAll('.history-entry').length)
    const before = await entries()
    press()
    await waitFor(() => recorderWithFifo(app.home, fifo()), { what: 'the recorder to run' })
    await holdFor(1000)
    release()
    await waitFor(() => !recorderWithFifo(app.home, fifo()), { what: 'the recorder to end' })
    await waitFor(async () => (await entries()) === before + 1, { timeout: 60000, what: 'the take in the history' })
    const text = await app.browser.execute(() => document.querySelector('.history-entry .history-text')?.textContent)
    assert.match(text, /hola/)
  }

  it('binds the desktop\'s shortcut at start, and its press and release make a take', async () => {
    await waitFor(() => portal.calls('BindShortcuts').length > 0, { what: 'the bind' })
    const names = portal.calls().map((c) => c.call).filter((n) => n !== 'ready')
    assert.deepEqual(names.slice(0, 3), ['Register', 'CreateSession', 'BindShortcuts'])
    assert.equal(portal.calls('Register')[0].app_id, 'io.github.quedra.Desktop')
    const [[id, shortcut]] = portal.calls('BindShortcuts')[0].shortcuts
    assert.equal(id, 'dictate')
    assert.equal(shortcut.preferred_trigger, 'Control_R')
    assert.ok(shortcut.description, 'described in the session\'s language')

    const status = await waitFor(async () => {
      const r = await app.invoke('key_source_status')
      return r.ok && r.value.portal === 'bound' && r.value.source === 'portal' && r.value
    }, { what: 'the shortcut as the active source' })
    assert.equal(status.trigger, 'Ctrl derecho')
    await waitFor(() => app.browser.execute(() => document.querySelector('.shortcut-status')?.dataset.state === 'bound'),
      { what: 'the shortcut under "Origen de la tecla"' })

    const check = await keyboardsRow(app)
    assert.equal(check.status, 'ok')
    assert.deepEqual(check.findings.map((f) => f.code), ['keyboards_portal'])
    assert.equal(check.findings[0].values.trigger, 'Ctrl derecho')

    await dictate(() => portal.control('Activate', 'dictate'), () => portal.control('Deactivate', 'dictate'))
  })

  it('--ptt press and --ptt release make a take in the running instance', async () => {
    const chosen = await app.invoke('set_key_source', { source: 'binding' })
    assert.deepEqual(chosen, { ok: true, value: 'binding' })
    const env = { ...process.env }
    delete env.QUEDRA_AUTOMATION
    const ptt = (word) => {
      const r = spawnSync(BIN, ['--ptt', word], { env, encoding: 'utf8', timeout: 30000 })
      assert.equal(r.status, 0, r.stderr)
    }
    await dictate(() => ptt('press'), () => ptt('release'))
  })
})

describe('a Wayland desktop without a portal', { skip: !WAYLAND && 'no weston' }, () => {
  it('says why there is no shortcut, and the system check gives the binding lines', async () => {
    const app = await startApp({ env: { WAYLAND_DISPLAY: WAYLAND } })
    try {
      const status = await waitFor(async () => {
        const r = await app.invoke('key_source_status')
        return r.ok && r.value.portal === 'failed' && r.value
      }, { what: 'the portal to fail' })
      // No keyboard is readable here: the binding serves.
      assert.equal(status.source, 'binding')
      assert.match(status.failure, /^no hay portal de escritorio en el bus de sesión: /)
      await waitFor(() => app.browser.execute(() => document.querySelector('.shortcut-status')?.dataset.state === 'failed'),
        { what: 'the failure under "Origen de la tecla"' })

      const check = await keyboardsRow(app)
      assert.equal(check.status, 'warning')
      assert.deepEqual(check.findings.map((f) => f.code), ['keyboards_portal_failed', 'keyboards_binding'])
      assert.equal(check.findings[0].values.error, status.failure)
      assert.deepEqual(check.hints.map((h) => [h.code, h.commands]), [
        ['binding_sway', ['bindsym --no-repeat Control_R exec quedra-desktop --ptt press',
          'bindsym --release Control_R exec quedra-desktop --ptt release']],
        ['binding_hyprland', ['bind = , Control_R, exec, quedra-desktop --ptt press',
          'bindr = , Control_R, exec, quedra-desktop --ptt release']],
      ])
    } finally {
      await app.stop()
      removeHome(app.home)
    }
  })
})
