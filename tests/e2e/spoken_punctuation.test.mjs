// Spoken punctuation and replacement rules in the real app: the fixture
// model says a Spanish sentence with spoken commands in it, punctuated and
// capitalised as a recogniser writes it (" Hola, coma qué tal, punto y
// aparte. Nos vemos mañana, abrir interrogación vienes, cerrar
// interrogación."); a push-to-talk take through the FIFO microphone is
// recognised by whisper.cpp with it, passes the page's text stage, and the
// text is delivered to the clipboard and kept in the history as staged.
import assert from 'node:assert/strict'
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import {
  BIN, makeHome, modelHashEnv, removeHome, run, startApp, startMicrophone, useSettings, waitFor,
} from './harness.mjs'

const buildDir = process.env.QUEDRA_BUILD_DIR ?? path.dirname(path.dirname(BIN))
const fixtureModel = path.join(buildDir, 'fixtures', 'ggml-tiny-dictado.bin')

/** Serves the fixture model as the model repository's "tiny". */
function startModelServer() {
  const server = createServer((req, res) => {
    if (req.url !== '/ggml-tiny.bin') {
      res.writeHead(404).end()
      return
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': statSync(fixtureModel).size })
    res.end(readFileSync(fixtureModel))
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

/** The ids of the arecord processes started by the app with `home`. */
function recordersOf(home) {
  const found = []
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'arecord') continue
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) found.push(pid)
    } catch {
      // ended meanwhile
    }
  }
  return found
}

function postEvent(browser, name) {
  return browser.execute((event) => window.postMessage({ quedra: 'event', event, payload: null }, '*'), name)
}

describe('spoken punctuation in the real app', { skip: !existsSync(fixtureModel) && 'fixture model not built' }, () => {
  let server
  let microphone
  let app
  before(async () => {
    server = await startModelServer()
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
    await useSettings(app.browser, {
      whisperModel: 'tiny',
      whisperLanguage: 'es',
      autotype: false,
      copyClipboard: true,
      spokenPunctuation: true,
      replacements: [{ heard: 'mañana', written: 'el lunes' }],
    })
  })
  after(async () => {
    await app?.stop()
    microphone?.stop()
    if (app) removeHome(app.home)
    server?.close()
  })

  it('delivers a dictation with its spoken commands written as punctuation, and keeps it so in the history', async () => {
    const { browser } = app
    await postEvent(browser, 'ptt-press')
    await waitFor(() => recordersOf(app.home).length === 1, { what: 'the recorder' })
    await new Promise((resolve) => setTimeout(resolve, 1200))
    await postEvent(browser, 'ptt-release')

    const expected = 'Hola, qué tal.\n\nNos vemos el lunes ¿vienes?'
    const kept = () =>
      browser.execute(() =>
        [...document.querySelectorAll('[data-section="history"] .history-text')].map((p) => p.textContent),
      )
    await waitFor(async () => (await kept()).length === 1, { timeout: 120000, what: 'the delivered text in the history' })
    assert.deepEqual(await kept(), [expected])
    assert.equal(await browser.execute(() => document.querySelector('.last-text')?.textContent), expected)
    assert.equal(run('xclip', ['-o', '-selection', 'clipboard']).stdout, expected)
  })

  it('exports the rules as a text file and imports a file back, refusing one with an odd line', async () => {
    const { browser } = app
    const rows = () =>
      browser.execute(() =>
        [...document.querySelectorAll('[data-section="text"] .rule-row')].map((row) => [
          row.querySelector('.rule-heard').value,
          row.querySelector('.rule-written').value,
        ]),
      )
    const toast = () => browser.execute(() => document.querySelector('.toast')?.textContent.trim())

    // The native side saves the export in the downloads folder (no user
    // directories here: ~/Downloads); a second export keeps the first file.
    const exportRules = () => browser.execute(() => document.querySelector('[data-section="text"] .rule-export').click())
    const downloads = path.join(app.home, 'Downloads')
    for (const name of ['quedra-reemplazos.txt', 'quedra-reemplazos (2).txt']) {
      await exportRules()
      const file = path.join(downloads, name)
      await waitFor(async () => (await toast()) === `✅ Reemplazos exportados a ${file}`, { what: `the export to ${name}` })
      assert.equal(readFileSync(file, 'utf8'), 'mañana => el lunes\n')
    }

    const good = path.join(app.home, 'reglas.txt')
    writeFileSync(good, 'Mañana => pasado\n\nmi correo => pepe@ejemplo.es\n')
    await (await browser.$('[data-section="text"] input[type="file"]')).addValue(good)
    await waitFor(async () => (await rows()).length === 2, { what: 'the imported rules' })
    assert.deepEqual(await rows(), [['mañana', 'pasado'], ['mi correo', 'pepe@ejemplo.es']])
    assert.equal(await toast(), '✅ Reemplazos importados: 2')

    const bad = path.join(app.home, 'malas.txt')
    writeFileSync(bad, 'a => b\nsin flecha\n')
    await (await browser.$('[data-section="text"] input[type="file"]')).addValue(bad)
    await waitFor(async () => (await toast())?.startsWith('❌'), { what: 'the refusal' })
    assert.equal(await toast(), '❌ Línea 2 no válida («sin flecha»): cada línea es «oído => escrito». No se ha importado nada.')
    assert.equal((await rows()).length, 2)
    const stored = await browser.execute(() => JSON.parse(localStorage.getItem('quedra.settings')).replacements)
    assert.deepEqual(stored, [{ heard: 'mañana', written: 'pasado' }, { heard: 'mi correo', written: 'pepe@ejemplo.es' }])
  })
})
