// The shell and the command interface, end to end in the real app.
import assert from 'node:assert/strict'
import { spawn, spawnSync } from 'node:child_process'
import http from 'node:http'
import { chmodSync, existsSync, readFileSync, readdirSync, statSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import {
  BIN, makeHome, noInstanceRunning, removeHome, run, startApp, visibleQuedraWindows, waitFor, windowSize,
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

  it('answers malformed calls once each, with an error', async () => {
    // Raw messages the way a careless page could post them, past bridge.ts.
    const missing = 'invalid args `size` for command `whisper_model_size`: command whisper_model_size missing required key size'
    const calls = {
      number: [{ name: 42, args: '{}' }, 'Command 42 not found'],
      object: [{ name: { a: 1 }, args: '{}' }, 'Command [object Object] not found'],
      absent: [{ args: '{}' }, 'Command undefined not found'],
      array: [{ name: 'whisper_model_size', args: '["tiny"]' }, missing],
      number_args: [{ name: 'whisper_model_size', args: '42' }, missing],
      not_json: [{ name: 'whisper_model_size', args: 'not json' }, missing],
      not_text: [{ name: 'whisper_model_size', args: { size: 'tiny' } }, missing],
    }
    const replies = await app.browser.executeAsync((sent, done) => {
      const got = {}
      window.addEventListener('message', (e) => {
        const m = e.data
        if (!m || m.quedra !== 'reply' || !(m.id in sent)) return
        got[m.id] = got[m.id] ?? []
        // WebKit's driver turns a result with an "error" member into its own error.
        got[m.id].push(m.ok ? { ok: true } : { ok: false, text: m.error })
        if (Object.keys(got).length === Object.keys(sent).length) {
          // A second answer to any call would arrive before this one's.
          window.quedra.invoke('whisper_model_size', { size: 'tiny' }).then(() => done(got))
        }
      })
      for (const [id, call] of Object.entries(sent)) window.postMessage({ quedra: 'call', id, ...call }, '*')
    }, Object.fromEntries(Object.entries(calls).map(([id, [call]]) => [id, call])))
    for (const [id, [, error]] of Object.entries(calls)) {
      assert.deepEqual(replies[id], [{ ok: false, text: error }], id)
    }
  })

  it('refuses navigation away from the page and new windows', async () => {
    const before = await app.browser.getUrl()
    const opened = await app.browser.execute(() => {
      window.__stay = 'still here'
      const w = window.open('quedra://localhost/index.html', '_blank')
      const link = document.createElement('a')
      link.href = 'quedra://localhost/index.html'
      link.target = '_blank'
      document.body.appendChild(link)
      link.click()
      link.remove()
      window.location.href = 'https://example.org/'
      return w === null || w.closed
    })
    assert.equal(opened, true)
    // Nothing signals a refused navigation; an allowed one would have
    // replaced the page well within a second.
    await new Promise((r) => setTimeout(r, 1000))
    assert.equal(await app.browser.getUrl(), before)
    assert.equal(await app.browser.execute(() => window.__stay), 'still here')
    assert.deepEqual((await app.browser.getWindowHandles()).length, 1)
    assert.equal(visibleQuedraWindows().length, 1)
  })

  it('gives iframes no bridge and refuses their calls', async () => {
    // The page's policy lets no script of a frame run (see below), so the
    // probe runs inside a frame of the page's own origin through WebDriver,
    // which the policy does not stop: the bridge holds even then.
    await app.browser.execute(() => {
      const frame = document.createElement('iframe')
      frame.id = 'probe'
      frame.srcdoc = '<p>frame</p>'
      document.body.appendChild(frame)
    })
    await waitFor(() => app.browser.execute(() => document.getElementById('probe').contentDocument?.body?.textContent === 'frame'),
      { what: 'the frame' })
    await app.browser.switchToFrame(await app.browser.$('#probe'))
    let inFrame
    try {
      inFrame = await app.browser.executeAsync((done) => {
        const out = { quedra: typeof window.quedra, webkit: typeof window.webkit }
        addEventListener('message', (e) => {
          if (e.data && e.data.quedra === 'reply') done({ ...out, reply: { ok: e.data.ok, error: e.data.error } })
        })
        parent.postMessage({ quedra: 'call', id: 7, name: 'autostart.is_enabled', args: '{}' }, '*')
      })
    } finally {
      await app.browser.switchToParentFrame()
    }
    assert.deepEqual(inFrame, {
      quedra: 'undefined', webkit: 'undefined', reply: { ok: false, error: 'Command autostart.is_enabled not allowed by ACL' },
    })
    await app.browser.execute(() => document.getElementById('probe').remove())
    assert.equal(await app.browser.execute(() => typeof window.webkit), 'undefined')
  })

  it('lets the page load and reach only its own files, and run no script it did not ship', async () => {
    const hits = []
    const server = http.createServer((req, res) => {
      hits.push(req.url)
      res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' }).end('secreto')
    })
    await new Promise((r) => server.listen(0, '127.0.0.1', r))
    try {
      const other = `http://127.0.0.1:${server.address().port}`
      const out = await app.browser.executeAsync(async (other, done) => {
        const out = {}
        const attempt = async (name, f) => {
          try { out[name] = await f() } catch (e) { out[name] = `refused: ${e.name}` }
        }
        await attempt('own file', async () => (await fetch('/quedra-icon.png')).status)
        await attempt('fetch elsewhere', async () => (await fetch(`${other}/fetch`)).text())
        await attempt('XMLHttpRequest elsewhere', () => new Promise((resolve, reject) => {
          const x = new XMLHttpRequest()
          x.onload = () => resolve(x.responseText)
          x.onerror = () => reject(new TypeError('failed'))
          x.open('GET', `${other}/xhr`)
          x.send()
        }))
        await attempt('eval', () => eval('"ran"'))
        await attempt('new Function', () => new Function('return "ran"')())
        const image = new Image()
        image.src = `${other}/image`
        document.body.appendChild(image)
        const inline = document.createElement('script')
        inline.textContent = 'window.__inline = "ran"'
        document.head.appendChild(inline)
        const probe = '<script>parent.postMessage({ framed: location.protocol }, "*")<\/script>'
        window.__framed = []
        addEventListener('message', (e) => { if (e.data && e.data.framed) window.__framed.push(e.data.framed) })
        for (const src of ['srcdoc', `data:text/html,${encodeURIComponent(probe)}`, `${other}/frame`]) {
          const frame = document.createElement('iframe')
          if (src === 'srcdoc') frame.srcdoc = probe
          else frame.src = src
          document.body.appendChild(frame)
        }
        // Nothing signals a refused load; an allowed one arrives well within a second.
        await new Promise((r) => setTimeout(r, 1000))
        out.inline = window.__inline ?? 'did not run'
        out.frames = window.__framed.length ? window.__framed : 'none ran'
        image.remove()
        inline.remove()
        for (const frame of document.querySelectorAll('iframe')) frame.remove()
        done(out)
      }, other)
      assert.deepEqual(out, {
        'own file': 200,
        'fetch elsewhere': 'refused: TypeError',
        'XMLHttpRequest elsewhere': 'refused: TypeError',
        eval: 'refused: EvalError',
        'new Function': 'refused: EvalError',
        inline: 'did not run',
        frames: 'none ran',
      })
      assert.deepEqual(hits, [])
    } finally {
      server.close()
    }
  })

  it('opens "Quedra" at 1020 x 680 and keeps it at least 480 x 480', async () => {
    const [id, ...others] = visibleQuedraWindows()
    assert.equal(others.length, 0)
    assert.equal(await app.browser.getTitle(), 'Quedra')
    const size = windowSize(id)
    assert.deepEqual([size.width, size.height], [1020, 680])
    run('xdotool', ['windowsize', '--sync', id, '200', '200'])
    // The window must have shrunk (so the bound is what stopped it), and no
    // further than 480 x 480. With no window manager the X server first
    // makes it 200 x 200, and GTK then sizes it back up to its bound.
    let last
    await waitFor(() => {
      last = windowSize(id)
      return last.width < 1020 && last.width >= 480 && last.height >= 480
    }, { what: 'the window to shrink to its 480 x 480 bound' }).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(last)}`)
    })
    run('xdotool', ['windowsize', id, '1020', '680'])
  })

  it('hides on close while the page keeps running at full speed', async () => {
    const [id] = visibleQuedraWindows()
    assert.equal(run(closeWindowTool, [id]).status, 0)
    await waitFor(() => !windowSize(id).viewable, { what: 'the window to hide' })
    assert.deepEqual(visibleQuedraWindows(), [])

    // Ticks every 100 ms, counted from when the window is hidden.
    await app.browser.execute(() => {
      window.__ticks = []
      window.__events = []
      window.__timer = setInterval(() => { window.__ticks.push(performance.now()) }, 100)
      window.quedra.listen('test-event', (e) => window.__events.push(e.payload))
    })
    for (let i = 0; i < 20; i++) {
      const r = await app.invoke('automation.emit_event', { event: 'test-event', payloadJson: JSON.stringify(i) })
      assert.equal(r.ok, true)
    }
    await waitFor(() => app.browser.execute(() => window.__events.length === 20), { what: 'the 20 events' })
    const ticks = await waitFor(() => app.browser.execute(() => {
      if (window.__ticks.length < 21) return null
      clearInterval(window.__timer)
      return window.__ticks
    }), { timeout: 60000, what: '21 ticks' })
    assert.deepEqual(await app.browser.execute(() => window.__events), [...Array(20).keys()])
    // 20 periods of 100 ms take 2 s; a hidden page throttled to one tick a
    // second would need 20 s. 8 s leaves room for a loaded machine.
    const span = ticks[20] - ticks[0]
    assert.ok(span >= 1900 && span < 8000, `20 periods in ${span} ms`)
  })
})

describe('a crashed page', () => {
  it('is loaded again in a new web process when its web process dies', async () => {
    const app = await startApp()
    try {
      const [pid] = processesWithHome(app.home)
      assert.ok(pid, 'the app process')
      const webProcesses = () => run('pgrep', ['-P', pid, '-x', 'WebKitWebProces']).stdout.split('\n').filter(Boolean)
      const killed = webProcesses()
      assert.ok(killed.length > 0, 'the web process')
      for (const child of killed) process.kill(Number(child), 'SIGKILL')
      // WebDriver ends its session with the crash, so the reload shows as
      // the app starting a new web process for the page.
      await waitFor(() => webProcesses().some((p) => !killed.includes(p)), { what: 'a new web process' })
      assert.ok(processesWithHome(app.home).includes(pid), 'the app still runs')
    } finally {
      // With its session gone the driver leaves the app running: end it here.
      for (const pid of processesWithHome(app.home)) process.kill(Number(pid), 'SIGKILL')
      await app.stop({ killed: true })
      await waitFor(() => processesWithHome(app.home).length === 0, { what: 'the app to end' })
      removeHome(app.home)
    }
  })
})

describe('start-up failure', () => {
  it('with no display says why and ends with exit code 1', () => {
    const home = makeHome()
    const env = { ...process.env, HOME: home }
    for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'QUEDRA_AUTOMATION']) delete env[name]
    const r = spawnSync(BIN, [], { env, encoding: 'utf8', timeout: 60000 })
    removeHome(home)
    assert.equal(r.status, 1, r.stderr)
    assert.ok(r.stderr.split('\n').includes(
      'Se produjo un error al ejecutar la aplicación: no se pudo abrir la pantalla (ni X11 ni Wayland)'), r.stderr)
  })
})

describe('local storage', () => {
  it('survives a restart, in folders of the user\'s alone', async () => {
    const home = makeHome()
    const data = path.join(home, '.local/share/io.github.quedra.Desktop')
    const cache = path.join(home, '.cache/io.github.quedra.Desktop')
    const mode = (p) => (statSync(p).mode & 0o777).toString(8)
    let app = await startApp({ home })
    await app.browser.execute(() => localStorage.setItem('quedra.e2e', 'guardado ✓'))
    await app.stop()
    assert.deepEqual([mode(data), mode(cache)], ['700', '700'])
    // As an earlier version left them: open to everyone, WebKit's files 0644.
    const storage = path.join(data, 'localstorage')
    const files = readdirSync(storage).map((f) => path.join(storage, f))
    assert.ok(files.length > 0)
    for (const p of [data, storage, cache]) chmodSync(p, 0o755)
    for (const f of files) chmodSync(f, 0o644)
    app = await startApp({ home })
    assert.equal(await app.browser.execute(() => localStorage.getItem('quedra.e2e')), 'guardado ✓')
    assert.deepEqual([data, storage, cache].map(mode), ['700', '700', '700'])
    for (const f of files.filter(existsSync)) assert.equal(mode(f), '600', f)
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

function hasHome(pid, home) {
  try {
    return readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)
  } catch {
    return false // already gone
  }
}

// quedra-desktop processes of this test (others may run on the machine).
function processesWithHome(home) {
  const pids = run('pgrep', ['-x', 'quedra-desktop']).stdout.split('\n').filter(Boolean)
  return pids.filter((pid) => hasHome(pid, home))
}

// Every process with `home` as its HOME, whatever its name: WebKit's web and
// network processes outlive a killed app for a moment and still write into
// the home's cache.
function anyProcessWithHome(home) {
  return readdirSync('/proc').filter((pid) => /^\d+$/.test(pid) && hasHome(pid, home))
}

describe('recognition threads', () => {
  it('start again in place to wait without spinning, unless the user chose otherwise', async () => {
    for (const [given, expected] of [[undefined, 'PASSIVE'], ['ACTIVE', 'ACTIVE']]) {
      const home = makeHome()
      const env = { ...process.env, HOME: home }
      delete env.QUEDRA_AUTOMATION
      delete env.OMP_WAIT_POLICY
      if (given) env.OMP_WAIT_POLICY = given
      await noInstanceRunning()
      const app = spawn(BIN, [], { env, stdio: 'ignore' })
      try {
        await waitFor(() => visibleQuedraWindows().length > 0, { what: 'the window' })
        // The same process, under its own name, with the variable set.
        assert.deepEqual(processesWithHome(home), [String(app.pid)])
        const environ = readFileSync(`/proc/${app.pid}/environ`, 'latin1').split('\0')
        assert.ok(environ.includes(`OMP_WAIT_POLICY=${expected}`), `OMP_WAIT_POLICY=${expected}`)
      } finally {
        app.kill('SIGKILL')
        await waitFor(() => anyProcessWithHome(home).length === 0, { what: 'the app and its web processes to end' })
        removeHome(home)
      }
    }
  })
})

describe('single instance', () => {
  it('hands a second launch over to the running app', async () => {
    const home = makeHome()
    const env = { ...process.env, HOME: home }
    delete env.QUEDRA_AUTOMATION
    await noInstanceRunning()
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
