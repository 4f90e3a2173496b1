// The stored settings in the real app: a full data folder at start (a tiny
// tmpfs in a private mount namespace) keeps the user's record, and a record
// with wrongly typed members is repaired and dictation works with it.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { existsSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, describe, it } from 'node:test'
import {
  BIN, SLOWDOWN, keystrokeTimes, makeHome, modelHashEnv, removeHome, run, startApp, startMicrophone,
  startModelServer, useSettings, waitFor,
} from './harness.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const buildDir = process.env.QUEDRA_BUILD_DIR ?? path.dirname(path.dirname(BIN))
// Says " hola mundo" whatever the audio; " hola Quedra" with the prompt "Quedra".
const fixtureModel = path.join(buildDir, 'fixtures', 'ggml-tiny-hola-mundo.bin')

/** Why a private mount namespace with a tmpfs cannot be made here, or null. */
function noMountNamespace() {
  const r = run('unshare', ['-m', '--propagation', 'private', 'mount', '-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', '/mnt'])
  return r.status === 0 ? null : `unshare -m with a tmpfs mount failed: ${r.stderr || r.status}`
}

describe('a full data folder at start', () => {
  const why = noMountNamespace()
  if (why) console.log(`SKIPPED: ${why}`)
  const home = makeHome()
  after(() => removeHome(home))

  it('keeps the stored record: used without writing, said in the window, there after space is freed', { skip: why ?? false }, async () => {
    const record = { autoPrefix: 'Mi prefijo', whisperModel: 'tiny', replacements: [{ heard: 'mi correo', written: 'a@b.es' }] }
    const app = await startApp({ home })
    try {
      await useSettings(app.browser, record)
    } finally {
      await app.stop()
    }
    const r = spawnSync('unshare', ['-m', '--propagation', 'private', process.execPath, path.join(here, 'full_data_folder.mjs'), home], {
      encoding: 'utf8',
      env: process.env,
      stdio: ['ignore', 'pipe', 'inherit'],
      timeout: 180000,
    })
    assert.equal(r.status, 0, r.stdout)
    const { full, freed } = JSON.parse(r.stdout.trim().split('\n').at(-1))
    // On the full folder: the user's record, read without writing, and why.
    assert.equal(full.available, false)
    assert.equal(full.prefix, 'Mi prefijo')
    assert.match(full.notice, /^⚠️ Los ajustes no se pueden guardar: la carpeta de datos .* está llena/)
    // Once there is space again: the record as it was, the change made on
    // the full disk not written over it.
    assert.equal(freed.notice, '')
    assert.equal(freed.prefix, 'Mi prefijo')
    assert.deepEqual(freed.stored.replacements, record.replacements)
    assert.equal(freed.stored.whisperModel, 'tiny')
  })
})

describe('a stored record with wrongly typed members', { skip: !existsSync(fixtureModel) && 'fixture model not built' }, () => {
  let server
  let microphone
  let app
  before(async () => {
    server = await startModelServer(fixtureModel)
    const home = makeHome()
    microphone = startMicrophone(home)
    app = await startApp({
      home,
      env: {
        TARVO_AUDIO_DEVICE: 'quedramic',
        QUEDRA_MODEL_BASE_URL: `http://127.0.0.1:${server.address().port}`,
        ...modelHashEnv('tiny', fixtureModel),
      },
    })
  })
  after(async () => {
    await app?.stop()
    microphone?.stop()
    if (app) removeHome(app.home)
    server?.close()
  })

  it('is repaired, says which settings were reset, and a dictation works', async () => {
    const { browser } = app
    await useSettings(browser, {
      whisperModel: 'tiny',
      whisperLanguage: 'es',
      autotype: false,
      copyClipboard: false,
      autoSuffix: '!',
      // Each of these failed dictation or the window in an older version.
      whisperInitialPrompt: { es: 'Quedra' },
      whisperWindow: 3,
      keepModel: 7,
      pttMode: ['hold'],
      whisperVad: 'no',
    })
    const notice = await browser.execute(() => document.querySelector('.settings-repaired .settings-notice-line')?.textContent.trim())
    assert.equal(notice, 'Tenían un valor no válido y vuelven al predeterminado: Filtro VAD (recorta silencios), ' +
      '📝 Vocabulario personalizado, Mantener el modelo en memoria, Ventana de reconocimiento, Modo de la tecla.')
    const stored = await browser.execute(() => JSON.parse(localStorage.getItem('quedra.settings')))
    assert.deepEqual(
      [stored.whisperInitialPrompt, stored.whisperWindow, stored.keepModel, stored.pttMode, stored.whisperVad],
      ['', 'fitted', '5m', 'hold', false],
    )
    assert.equal(stored.autoSuffix, '!')

    // A push-to-talk take, its events where the key listener's arrive.
    const post = (event) => browser.execute((e) => window.postMessage({ quedra: 'event', event: e, payload: null }, '*'), event)
    await post('ptt-press')
    await waitFor(() => browser.execute(() => document.querySelector('.last-text')?.textContent === '🦜 Escuchando…'),
      { what: 'the recording' })
    await new Promise((resolve) => setTimeout(resolve, 1500))
    await post('ptt-release')
    // The vocabulary's map would have made the fixture say "hola Quedra", or
    // failed the recogniser's arguments.
    const box = await waitFor(async () => {
      const text = await browser.execute(() => document.querySelector('.last-text')?.textContent ?? '')
      // Empty, or listening, recording, transcribing: not done yet.
      return text === '' || /^(🦜|⏳|✏️)/u.test(text) ? null : text
    }, { timeout: 60000, what: 'the transcription' })
    assert.equal(box, 'hola mundo !')
  })
})

describe('10 000 replacement rules', () => {
  let app
  before(async () => { app = await startApp() })
  after(async () => {
    await app?.stop()
    if (app) removeHome(app.home)
  })

  it('start with a page of them drawn, and typing in a field stays quick and is saved', async () => {
    const { browser } = app
    const rules = Array.from({ length: 10000 }, (_, i) => ({ heard: `regla ${i}`, written: `escrita ${i}` }))
    const reloaded = Date.now()
    await useSettings(browser, { replacements: rules })
    // The reload and the start system check: a loose bound (bench/long_rules.mjs times the start).
    assert.ok(Date.now() - reloaded < 15000 * SLOWDOWN)
    assert.equal(await browser.execute(() => document.querySelectorAll('.rule-row').length), 50)
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
    for (const selector of ['.rule-row .rule-heard', '#auto-prefix-input']) {
      const times = await keystrokeTimes(browser, selector, 20)
      assert.ok(times.every((t) => t >= 0))
      assert.ok(median(times) < 50 * SLOWDOWN, `${selector}: ${times.map((t) => t.toFixed(0)).join(' ')} ms`)
    }
    const stored = await waitFor(async () => {
      const s = await browser.execute(() => JSON.parse(localStorage.getItem('quedra.settings')))
      return s.autoPrefix === 'x'.repeat(20) ? s : null
    }, { what: 'the typing saved', timeout: 5000 })
    assert.equal(stored.replacements.length, 10000)
    assert.equal(stored.replacements[0].heard, 'regla 0' + 'x'.repeat(20))
  })
})

describe('a record that would pass the storage quota', () => {
  let app
  before(async () => { app = await startApp() })
  after(async () => {
    await app?.stop()
    if (app) removeHome(app.home)
  })

  it('is refused with a message, and the record stored before stays', async () => {
    const { browser } = app
    await useSettings(browser, { autoPrefix: 'Antes', replacements: [{ heard: 'mi correo', written: 'a@b.es' }] })
    // 100 000 rules: about 5.7 MB as the record, over WebKit's 5 MiB.
    const file = path.join(app.home, 'muchas.txt')
    writeFileSync(file, Array.from({ length: 100000 }, (_, i) => `regla número ${i} => escrita ${i}`).join('\n') + '\n')
    await (await browser.$('[data-section="text"] input[type="file"]')).addValue(file)
    const notice = await waitFor(() => browser.execute(() => document.querySelector('.settings-problem')?.textContent.trim()),
      { what: 'the refusal', timeout: 30000 })
    assert.match(notice, /^⚠️ Los ajustes ocupan [5-9]\.\d MB y el almacenamiento admite 5\.0 MB: los últimos cambios no se han guardado/)
    assert.equal(await browser.execute(() => document.querySelector('.rule-page-range').textContent), 'Reglas 1–50 de 100.001')
    const stored = await browser.execute(() => JSON.parse(localStorage.getItem('quedra.settings')))
    assert.equal(stored.autoPrefix, 'Antes')
    assert.deepEqual(stored.replacements, [{ heard: 'mi correo', written: 'a@b.es' }])
  })
})
