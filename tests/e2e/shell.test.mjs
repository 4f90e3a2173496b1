// The shell and the command interface, end to end in the real app.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { readFileSync, existsSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import {
  BIN, makeHome, removeHome, run, startApp, visibleQuedraWindows, waitFor, windowSize,
} from './harness.mjs'

const closeWindowTool = path.join(process.env.QUEDRA_BUILD_DIR ?? path.dirname(path.dirname(BIN)),
  'tests/tools/quedra-test-close-window')

describe('bridge and dispatcher', () => {
  let app
  before(async () => { app = await startApp() })
  after(async () => { await app?.stop(); removeHome(app.home) })

  it('answers a call through the bridge', async () => {
    assert.deepEqual(await app.invoke('whisper_model_size', { size: 'no-such-model' }), { ok: true, value: 0 })
    // keys a command does not know are ignored
    assert.deepEqual(await app.invoke('whisper_model_size', { size: 'nope', extra: [1, 2] }), { ok: true, value: 0 })
  })

  it('answers arguments nested 100 000 deep with an error and keeps answering', async () => {
    // A hostile page posts the argument text itself (the page's own
    // JSON.stringify cannot even write such a value).
    const answer = await app.browser.executeAsync((done) => {
      const args = '{"size":"tiny","extra":' + '['.repeat(100000) + ']'.repeat(100000) + '}'
      const onReply = (e) => {
        if (!e.data || e.data.quedra !== 'reply' || e.data.id !== 'deep') return
        window.removeEventListener('message', onReply)
        done(e.data.ok ? { ok: true, value: e.data.value } : { ok: false, text: e.data.error })
      }
      window.addEventListener('message', onReply)
      window.postMessage({ quedra: 'call', id: 'deep', name: 'whisper_model_size', args }, '*')
    })
    assert.deepEqual(answer, {
      ok: false,
      text: 'invalid args for command `whisper_model_size`: nested deeper than 64 levels',
    })
    // 64 levels are still fine, and the app goes on answering.
    const fine = await app.browser.executeAsync((done) => {
      let v = 0
      for (let i = 0; i < 62; i++) v = [v]
      window.quedra.invoke('whisper_model_size', { size: 'nope', extra: v }).then(
        (value) => done({ ok: true, value }),
        (text) => done({ ok: false, text: String(text) }),
      )
    })
    assert.deepEqual(fine, { ok: true, value: 0 })
    assert.deepEqual(await app.invoke('whisper_model_size', { size: 'no-such-model' }), { ok: true, value: 0 })
  })

  it('refuses names that are not exactly a command', async () => {
    for (const name of ['Notify', 'notify ', 'no_such_command', '']) {
      assert.deepEqual(await app.invoke(name, {}), { ok: false, error: `Command ${name} not found` })
    }
  })

  it('rejects bad arguments with the decoding texts', async () => {
    const cases = [
      ['start_recording', {}, 'invalid args `seconds` for command `start_recording`: command start_recording missing required key seconds'],
      ['notify', { title: 't', body: 'b', expireMs: -1 }, 'invalid args `expireMs` for command `notify`: invalid value'],
      ['notify', { title: 't', body: 'b', expireMs: 2.5 }, 'invalid args `expireMs` for command `notify`: invalid type'],
      ['notify', { body: 'b', expireMs: -1 }, 'invalid args `title` for command `notify`: command notify missing required key title'],
      ['paste_at_cursor', { text: 'x', keepInClipboard: 'yes' }, 'invalid args `keepInClipboard` for command `paste_at_cursor`: invalid type'],
      ['copy_to_clipboard', { text: null }, 'invalid args `text` for command `copy_to_clipboard`: invalid type'],
    ]
    for (const [name, args, prefix] of cases) {
      const r = await app.invoke(name, args)
      assert.equal(r.ok, false, name)
      assert.ok(r.error.startsWith(prefix), `${name}: ${r.error}`)
    }
  })

  it('gives iframes no bridge and refuses their calls', async () => {
    const results = await app.browser.executeAsync((done) => {
      const out = {}
      const probe = `
        <script>
          parent.postMessage({ probe: { quedra: typeof window.quedra, webkit: typeof window.webkit } }, '*');
          addEventListener('message', (e) => {
            if (e.data && e.data.quedra === 'reply') parent.postMessage({ reply: e.data }, '*');
          });
          parent.postMessage({ quedra: 'call', id: 7, name: 'autostart.is_enabled', args: '{}' }, '*');
        <\/script>`
      let pending = 4
      window.addEventListener('message', (e) => {
        const kind = e.source === frames[0] ? 'srcdoc' : 'data'
        if (e.data && e.data.probe) { out[kind + 'Probe'] = e.data.probe; if (--pending === 0) done(out) }
        if (e.data && e.data.reply) { out[kind + 'Reply'] = e.data.reply; if (--pending === 0) done(out) }
      })
      const same = document.createElement('iframe')
      same.srcdoc = probe
      document.body.appendChild(same)
      const other = document.createElement('iframe')
      other.src = 'data:text/html,' + encodeURIComponent(probe)
      document.body.appendChild(other)
    })
    for (const kind of ['srcdoc', 'data']) {
      assert.deepEqual(results[kind + 'Probe'], { quedra: 'undefined', webkit: 'undefined' }, kind)
      assert.equal(results[kind + 'Reply'].ok, false, kind)
      assert.equal(results[kind + 'Reply'].error, 'Command autostart.is_enabled not allowed by ACL', kind)
    }
    assert.equal(await app.browser.execute(() => typeof window.webkit), 'undefined')
  })

  it('opens "Quedra" at 1020 x 680 and keeps it at least 480 x 480', async () => {
    const [id, ...others] = visibleQuedraWindows()
    assert.equal(others.length, 0)
    assert.equal(await app.browser.getTitle(), 'Quedra')
    const size = windowSize(id)
    assert.deepEqual([size.width, size.height], [1020, 680])
    run('xdotool', ['windowsize', '--sync', id, '200', '200'])
    await waitFor(() => windowSize(id).width !== 1020, { timeout: 3000 }).catch(() => {})
    const small = windowSize(id)
    assert.ok(small.width >= 480 && small.height >= 480, JSON.stringify(small))
    run('xdotool', ['windowsize', id, '1020', '680'])
  })

  it('hides on close while the page keeps running at full speed', async () => {
    const [id] = visibleQuedraWindows()
    await app.browser.execute(() => {
      window.__ticks = 0
      window.__events = []
      window.__timer = setInterval(() => { window.__ticks++ }, 100)
      window.quedra.listen('test-event', (e) => window.__events.push(e.payload))
    })
    assert.equal(run(closeWindowTool, [id]).status, 0)
    await waitFor(() => !windowSize(id).viewable, { what: 'the window to hide' })
    assert.deepEqual(visibleQuedraWindows(), [])

    const t0 = Date.now()
    for (let i = 0; i < 20; i++) {
      const r = await app.invoke('automation.emit_event', { event: 'test-event', payloadJson: JSON.stringify(i) })
      assert.equal(r.ok, true)
    }
    await new Promise((r) => setTimeout(r, 2000 - (Date.now() - t0)))
    const { ticks, events } = await app.browser.execute(() => {
      clearInterval(window.__timer)
      return { ticks: window.__ticks, events: window.__events }
    })
    const elapsed = Date.now() - t0
    assert.deepEqual(events, [...Array(20).keys()])
    // A throttled hidden page would tick about once a second.
    assert.ok(ticks >= elapsed / 100 * 0.6, `${ticks} ticks in ${elapsed} ms`)
    assert.ok(ticks <= elapsed / 100 + 3, `${ticks} ticks in ${elapsed} ms`)
  })
})

describe('local storage', () => {
  it('survives a restart', async () => {
    const home = makeHome()
    let app = await startApp({ home })
    await app.browser.execute(() => localStorage.setItem('quedra.e2e', 'guardado ✓'))
    await app.stop()
    app = await startApp({ home })
    assert.equal(await app.browser.execute(() => localStorage.getItem('quedra.e2e')), 'guardado ✓')
    await app.stop()
    removeHome(home)
  })
})

describe('start at login', () => {
  it('writes the eight lines and removes them again', async () => {
    const app = await startApp()
    const file = path.join(app.home, '.config/autostart/Quedra.desktop')
    // The page turns start at login on at first start (its default).
    await waitFor(() => existsSync(file), { what: 'the autostart entry' })
    assert.deepEqual(readFileSync(file, 'utf8').split('\n'), [
      '[Desktop Entry]', 'Type=Application', 'Version=1.0', 'Name=Quedra', 'Comment=Quedrastartup script',
      `Exec=${BIN} `, 'StartupNotify=false', 'Terminal=false', '',
    ])
    assert.deepEqual(await app.invoke('autostart.is_enabled'), { ok: true, value: true })
    assert.deepEqual(await app.invoke('autostart.disable'), { ok: true, value: null })
    assert.equal(existsSync(file), false)
    assert.deepEqual(await app.invoke('autostart.is_enabled'), { ok: true, value: false })
    assert.deepEqual(await app.invoke('autostart.enable'), { ok: true, value: null })
    assert.equal(existsSync(file), true)
    await app.stop()
    removeHome(app.home)
  })
})

// quedra-desktop processes of this test (others may run on the machine).
function processesWithHome(home) {
  const pids = run('pgrep', ['-x', 'quedra-desktop']).stdout.split('\n').filter(Boolean)
  return pids.filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)
    } catch {
      return false // already gone
    }
  })
}

describe('single instance', () => {
  it('hands a second launch over to the running app', async () => {
    const home = makeHome()
    const env = { ...process.env, HOME: home }
    delete env.QUEDRA_AUTOMATION
    const first = spawn(BIN, [], { env, stdio: 'ignore' })
    try {
      const [id] = await waitFor(() => { const w = visibleQuedraWindows(); return w.length ? w : null },
        { what: 'the first window' })
      const launchAgain = () => new Promise((resolve) => {
        const second = spawn(BIN, [], { env, stdio: 'ignore' })
        second.once('exit', (code) => resolve(code))
      })
      assert.equal(await launchAgain(), 0)
      assert.deepEqual(visibleQuedraWindows(), [id])
      assert.equal(processesWithHome(home).length, 1)

      // From the hidden state the second launch brings the same window back.
      run(closeWindowTool, [id])
      await waitFor(() => !windowSize(id).viewable, { what: 'the window to hide' })
      assert.equal(await launchAgain(), 0)
      await waitFor(() => windowSize(id).viewable, { what: 'the window to come back' })
      assert.equal(first.exitCode, null)
    } finally {
      first.kill('SIGKILL')
      removeHome(home)
    }
  })
})
