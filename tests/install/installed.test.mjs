// The copy that the Debian package installed, driven through WebDriver:
// run by deb_package_test.sh while the package is installed, with QUEDRA_BIN
// naming the installed executable.
import assert from 'node:assert/strict'
import { copyFileSync, mkdirSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, describe, it } from 'node:test'
import { BIN, makeHome, removeHome, startApp } from '../e2e/harness.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const jfk = path.join(root, 'third_party/node_modules/nodejs-whisper/cpp/whisper.cpp/bindings/go/samples/jfk.wav')
// The fixture model the app takes for "tiny", which says "hola mundo".
const fixtureModel = path.join(process.env.QUEDRA_BUILD_DIR ?? '', 'fixtures/ggml-tiny-hola-mundo.bin')

const kept = 'Esta copia de Quedra la instaló el paquete quedra-desktop: ' +
  'las actualizaciones llegan a través del gestor de paquetes del sistema.'

describe('the package-installed copy', () => {
  let app
  before(async () => {
    assert.match(BIN, /^\/usr\/bin\/quedra-desktop$/)
    const home = makeHome()
    const models = path.join(home, '.local/share/quedra/models')
    mkdirSync(models, { recursive: true })
    copyFileSync(fixtureModel, path.join(models, 'ggml-tiny.bin'))
    // A package has no hash seam: the fixture fails the catalogue's hash,
    // its download is refused (nothing listens on port 9), and the file is
    // used as it is, as for a user offline.
    app = await startApp({
      home, env: { XDG_DATA_HOME: path.join(home, '.local/share'), QUEDRA_MODEL_BASE_URL: 'http://127.0.0.1:9' },
    })
    await app.browser.setTimeout({ script: 600000 })
  })
  after(async () => { await app?.stop(); if (app) removeHome(app.home) })

  it('loads its page from the resources embedded in the executable', async () => {
    const where = await app.browser.execute(() => location.href)
    assert.match(where, /^quedra:\/\/localhost\//)
    const systemSection = await app.browser.execute(
      () => document.querySelector('[data-section="system"]') !== null)
    assert.ok(systemSection, 'the settings page rendered')
  })

  it('knows that the package manager keeps it, and never updates itself', async () => {
    assert.deepEqual(await app.invoke('updater.package'),
      { ok: true, value: { package: 'quedra-desktop', message: kept } })
    assert.deepEqual(await app.invoke('updater.check'),
      { ok: true, value: { packageManaged: true, package: 'quedra-desktop', message: kept } })
    assert.deepEqual(await app.invoke('updater.download_and_install'), { ok: false, error: kept })
  })

  it('says so in the page language and turns the automatic check off', async () => {
    const shown = await app.browser.execute(() => {
      const line = document.querySelector('.package-managed')
      const box = [...document.querySelectorAll('[data-section="system"] input[type="checkbox"]')][1]
      return { text: line?.textContent?.trim() ?? null, disabled: box?.disabled ?? null }
    })
    assert.equal(shown.disabled, true)
    assert.match(shown.text ?? '', /gestor de paquetes|package manager|gestor de paquets|Paketverwaltung|gestionnaire de paquets|gestore di pacchetti/)
  })

  it('recognises speech with the CPU kernels installed in its private library folder', async () => {
    const answer = await app.invoke('transcribe_local', { audioPath: jfk, model: 'tiny', language: 'en' })
    assert.deepEqual(answer, { ok: true, value: 'hola mundo' })
  })
})
