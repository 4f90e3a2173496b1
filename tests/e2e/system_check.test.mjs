// The system check in the real app, varying one thing at a time on the test
// desktop: the FIFO microphone (a tone), XTEST on the Xvfb display,
// the test's notification server and tray watcher on the private bus, and
// the fixture model in place. The key comes from the X server (XInput2);
// this machine has no /dev/input at all, which the case that chooses the
// input devices checks.

import assert from 'node:assert/strict'
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import {
  BIN, makeHome, removeHome, run, startApp, startMicrophone, startNotificationServer, startTrayLog, useSettings,
  SLOWDOWN, waitFor,
} from './harness.mjs'

const buildDir = process.env.QUEDRA_BUILD_DIR ?? path.dirname(path.dirname(BIN))
const fixtureModel = path.join(buildDir, 'fixtures', 'ggml-tiny-hola-mundo.bin')
const shotDir = process.env.QUEDRA_SHOT_DIR ?? path.join(buildDir, 'screenshots')

/** The report as the section shows it: per check its status, finding codes and hint codes. */
function section(browser) {
  return browser.execute(() => {
    const rows = {}
    for (const li of document.querySelectorAll('#system-check .check-row')) {
      rows[li.dataset.check] = {
        status: li.dataset.status,
        mark: li.querySelector('.check-mark').textContent.trim(),
        findings: [...li.querySelectorAll('.check-finding')].map((p) => p.dataset.code),
        text: [...li.querySelectorAll('.check-finding')].map((p) => p.textContent.trim()).join(' '),
        hints: [...li.querySelectorAll('.check-hint')].map((h) => h.dataset.code),
        commands: [...li.querySelectorAll('.check-command code')].map((c) => c.textContent),
      }
    }
    return { rows, banner: !!document.querySelector('.check-banner') }
  })
}

/** Waits for the check that runs at start (five rows, not running any more). */
function startReport(browser) {
  return waitFor(async () => {
    const s = await section(browser)
    const running = await browser.execute(() => !!document.querySelector('.system-check-run:disabled'))
    return !running && Object.keys(s.rows).length === 5 && s
  }, { what: 'the system check at start', timeout: 30000 })
}

/** Runs the check again through the section's button and waits for its report. */
async function rerun(browser) {
  await browser.execute(() => document.querySelector('.system-check-run').click())
  return startReport(browser)
}

/** Same as `run`, but through the bridge: the native report itself. */
async function invokeCheck(app, args = {}) {
  const answer = await app.invoke('system_check', { model: 'tiny', autoLaunch: true, ...args })
  assert.equal(answer.ok, true, answer.error)
  return Object.fromEntries(answer.value.rows.map((r) => [r.check, r]))
}

function homeWithModel(microphone = true) {
  const home = makeHome()
  const models = path.join(home, '.local/share/quedra/models')
  mkdirSync(models, { recursive: true })
  copyFileSync(fixtureModel, path.join(models, 'ggml-tiny.bin'))
  const mic = microphone ? startMicrophone(home) : null
  return { home, mic }
}

const MODEL_TINY = { whisperModel: 'tiny' }

describe('system check in the real app', { skip: !existsSync(fixtureModel) && 'fixture model not built' }, () => {
  let tray
  let notifications
  before(async () => {
    tray = await startTrayLog()
    notifications = await startNotificationServer()
  })
  after(() => {
    tray?.stop()
    notifications?.stop()
  })

  it('everything that can pass here passes, within 3 s, and the section shows it in two languages', async () => {
    const { home, mic } = homeWithModel()
    const app = await startApp({ home, env: { TARVO_AUDIO_DEVICE: 'quedramic' } })
    try {
      await useSettings(app.browser, MODEL_TINY)
      const shown = await startReport(app.browser)
      for (const check of ['keyboards', 'microphone', 'model', 'delivery', 'desktop']) {
        assert.equal(shown.rows[check].status, 'ok', `${check}: ${JSON.stringify(shown.rows[check])}`)
        assert.equal(shown.rows[check].mark, '✔')
      }
      assert.deepEqual(shown.rows.delivery.findings, ['delivery_paste'])
      assert.match(shown.rows.delivery.text, /X11: .*XTEST/)
      assert.deepEqual(shown.rows.desktop.findings, ['notifications_ok', 'tray_ok', 'autostart_on'])

      // The FIFO keeps what nobody read; emptied, it delivers in real time
      // (100 ms every 100 ms), but what it gathers between the emptying and
      // arecord's first read (the call, the spawn: under load, a few hundred
      // ms) is read at once, so the lower bound is loose.
      mic.silent = false
      const started = Date.now()
      const report = await invokeCheck(app)
      const took = Date.now() - started
      assert.ok(took >= 200, `the microphone is heard for half a second (${took} ms)`)
      assert.ok(took < 3000 * SLOWDOWN, `the whole check takes under 3 s (${took} ms)`)
      // The FIFO's 440 Hz tone at amplitude 8000: about -15 dBFS.
      const level = report.microphone.findings[0].values.levelDb
      assert.ok(level > -20 && level < -10, `tone level ${level}`)
      assert.equal(report.microphone.findings[0].values.device, 'quedramic')
      assert.equal(report.model.findings[0].code, 'model_ready')
      assert.equal(report.delivery.findings[0].values.injector, 'XTEST')
      assert.equal(report.desktop.findings[0].values.server, 'test-notifications')

      // The meter follows the level while the button's run measures it.
      await app.browser.execute(() => document.querySelector('.system-check-run').click())
      const peak = await waitFor(() => app.browser.execute(() => {
        const meter = document.querySelector('#system-check meter')
        return meter && meter.value > 0.5 ? meter.value : null
      }), { what: 'the level meter', timeout: 3000 })
      assert.ok(peak > 0.5 && peak <= 1)
      await startReport(app.browser)

      mkdirSync(shotDir, { recursive: true })
      const el = await app.browser.$('#system-check')
      await el.scrollIntoView()
      await el.saveScreenshot(path.join(shotDir, 'system-check-es.png'))
      assert.equal(await app.browser.execute(() => document.getElementById('system-check-title').textContent.trim()),
        '🩺 Comprobación del sistema')
      await app.browser.execute(() => localStorage.setItem('quedra.locale', 'en'))
      await useSettings(app.browser, {})
      await startReport(app.browser)
      assert.equal(await app.browser.execute(() => document.getElementById('system-check-title').textContent.trim()),
        '🩺 System check')
      const en = await app.browser.$('#system-check')
      await en.scrollIntoView()
      await en.saveScreenshot(path.join(shotDir, 'system-check-en.png'))
    } finally {
      await app.stop()
      mic.stop()
      removeHome(home)
    }
  })

  it('the key from the X server: the keyboards row is fine without /dev/input', async () => {
    const { home, mic } = homeWithModel()
    const app = await startApp({ home, env: { TARVO_AUDIO_DEVICE: 'quedramic' } })
    try {
      const shown = await startReport(app.browser)
      assert.equal(shown.rows.keyboards.status, 'ok')
      assert.deepEqual(shown.rows.keyboards.findings, ['keyboards_xinput'])
      assert.deepEqual(shown.rows.keyboards.hints, [])
      assert.match(shown.rows.keyboards.text, /KEY_RIGHTCTRL/)
    } finally {
      await app.stop()
      mic.stop()
      removeHome(home)
    }
  })

  it('input devices chosen, none readable: an error with the input-group hint, and the banner at start', async () => {
    // There is no /dev/input on this machine; the listener found no keyboard.
    const { home, mic } = homeWithModel()
    const app = await startApp({ home, env: { TARVO_AUDIO_DEVICE: 'quedramic' } })
    try {
      await useSettings(app.browser, { pttSource: 'evdev' })
      const shown = await startReport(app.browser)
      assert.equal(shown.rows.keyboards.status, 'error')
      assert.equal(shown.rows.keyboards.mark, '✖')
      assert.deepEqual(shown.rows.keyboards.findings, ['keyboards_unreadable'])
      assert.deepEqual(shown.rows.keyboards.hints, ['input_group'])
      assert.deepEqual(shown.rows.keyboards.commands, ['sudo usermod -aG input "$USER"'])
      assert.match(shown.rows.keyboards.text, /KEY_RIGHTCTRL/)
      assert.equal(shown.banner, true)
      // The banner leads to the section.
      await app.browser.execute(() => document.querySelector('.check-banner-link').click())
      await waitFor(() => app.browser.execute(() => {
        const r = document.getElementById('system-check').getBoundingClientRect()
        return r.top < window.innerHeight && r.bottom > 0
      }), { what: 'the section in view' })
      // A copy button puts the command on the clipboard.
      await app.browser.execute(() => document.querySelector('[data-check="keyboards"] .check-copy').click())
      await waitFor(() => run('xclip', ['-o', '-selection', 'clipboard']).stdout === 'sudo usermod -aG input "$USER"',
        { what: 'the command on the clipboard' })
      // The key the listener has armed is the one the page sent.
      await app.invoke('update_ptt_key', { keyName: 'KEY_F12' })
      assert.match((await invokeCheck(app)).keyboards.findings[0].values.key, /KEY_F12/)
    } finally {
      await app.stop()
      mic.stop()
      removeHome(home)
    }
  })

  it('a microphone that does not open: an error and the start banner', async () => {
    const { home } = homeWithModel(false)
    const app = await startApp({ home, env: { TARVO_AUDIO_DEVICE: 'quedra_no_such_mic' } })
    try {
      const shown = await startReport(app.browser)
      assert.equal(shown.rows.microphone.status, 'error')
      assert.deepEqual(shown.rows.microphone.findings, ['microphone_closed'])
      assert.match(shown.rows.microphone.text, /quedra_no_such_mic/)
      assert.ok(shown.rows.microphone.commands.includes('arecord -l'))
      assert.equal(shown.banner, true)
    } finally {
      await app.stop()
      removeHome(home)
    }
  })

  it('no injector under Wayland: the text will stay on the clipboard', async () => {
    // A Wayland session (weston; the window stays on the X server, as an
    // XWayland window's does), where XTEST would reach no Wayland window,
    // and a PATH with the programs the app and driver need, but no wtype
    // or ydotool.
    const bin = mkdtempSync(path.join(os.tmpdir(), 'quedra-path-'))
    for (const name of ['WebKitWebDriver', 'arecord', 'notify-send', 'xclip', 'wl-copy', 'wl-paste']) {
      symlinkSync(run('which', [name]).stdout, path.join(bin, name))
    }
    const { home, mic } = homeWithModel()
    const app = await startApp({
      home,
      env: {
        TARVO_AUDIO_DEVICE: 'quedramic', PATH: bin,
        WAYLAND_DISPLAY: process.env.QUEDRA_TEST_WAYLAND_DISPLAY, GDK_BACKEND: 'x11',
      },
    })
    try {
      await useSettings(app.browser, MODEL_TINY)
      const shown = await startReport(app.browser)
      assert.equal(shown.rows.delivery.status, 'warning')
      assert.equal(shown.rows.delivery.mark, '⚠')
      assert.deepEqual(shown.rows.delivery.findings, ['delivery_clipboard_only'])
      assert.match(shown.rows.delivery.text, /portapapeles/)
      assert.deepEqual(shown.rows.delivery.commands, ['sudo apt install wtype', 'sudo apt install ydotool'])
      assert.equal(shown.rows.microphone.status, 'ok')
      // With clipboard copies off the text would reach nothing: an error.
      const off = await invokeCheck(app, { copyClipboard: false })
      assert.equal(off.delivery.status, 'error')
      assert.equal(off.delivery.findings[0].code, 'delivery_nowhere')
    } finally {
      await app.stop()
      mic.stop()
      removeHome(home)
      rmSync(bin, { recursive: true, force: true })
    }
  })
})

describe('system check without the desktop services', { skip: !existsSync(fixtureModel) && 'fixture model not built' }, () => {
  it('no notification server: a warning', async () => {
    const tray = await startTrayLog()
    const { home, mic } = homeWithModel()
    const app = await startApp({ home, env: { TARVO_AUDIO_DEVICE: 'quedramic' } })
    try {
      const desktop = (await invokeCheck(app)).desktop
      assert.equal(desktop.status, 'warning')
      assert.deepEqual(desktop.findings.map((f) => f.code), ['notifications_none', 'tray_ok', 'autostart_on'])
      assert.equal(desktop.hints[0].code, 'notification_server')
    } finally {
      await app.stop()
      mic.stop()
      tray.stop()
      removeHome(home)
    }
  })

  it('no tray host: a warning', async () => {
    const notifications = await startNotificationServer()
    const { home, mic } = homeWithModel()
    const app = await startApp({ home, env: { TARVO_AUDIO_DEVICE: 'quedramic' } })
    try {
      const desktop = (await invokeCheck(app)).desktop
      assert.equal(desktop.status, 'warning')
      assert.deepEqual(desktop.findings.map((f) => f.code), ['notifications_ok', 'tray_none', 'autostart_on'])
      assert.equal(desktop.hints[0].code, 'tray_host')
      // The desktop's problems alone never stop dictation.
      const answer = await app.invoke('system_check', { model: 'tiny' })
      assert.equal(answer.value.rows.find((r) => r.check === 'desktop').stopsDictation, false)
    } finally {
      await app.stop()
      mic.stop()
      notifications.stop()
      removeHome(home)
    }
  })
})
