// The models managed from the window, in the real app: the chosen model is
// downloaded ahead of its first dictation from the window (progress in the
// download banner), listed with its size on disk, deleted after the
// confirmation, and the next dictation fetches it again from the model
// repository (here a local server with the fixture model as "tiny") with the
// banner, and recognises with it; a model the repository does not serve
// fails to download with the reason, and the banner goes.
//
// No sound card here: the test button's take comes from the FIFO microphone
// of the harness.
import assert from 'node:assert/strict'
import { existsSync, statSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import {
  BIN, makeHome, modelHashEnv, removeHome, startApp, startMicrophone, startModelServer, useSettings, waitFor,
} from './harness.mjs'

const buildDir = process.env.QUEDRA_BUILD_DIR ?? path.dirname(path.dirname(BIN))
// Says " hola mundo" whatever the audio.
const fixtureModel = path.join(buildDir, 'fixtures', 'ggml-tiny-hola-mundo.bin')

/** A size as the window writes it (whole MB below 1 GB). */
function sizeText(bytes) {
  const gib = 1024 ** 3
  return bytes >= gib ? `${(bytes / gib).toFixed(1)} GB` : `${Math.round(bytes / 1024 ** 2)} MB`
}

/** What the window shows of the models and the dictation. */
function view(browser) {
  return browser.execute(() => {
    const shown = (el) => !!el && getComputedStyle(el).display !== 'none'
    const banner = document.querySelector('.download-banner')
    const toast = document.querySelector('.toast')
    return {
      rows: [...document.querySelectorAll('.model-file')].map((row) => [
        row.getAttribute('data-model'),
        row.querySelector('.model-file-size')?.textContent.trim(),
      ]),
      total: document.querySelector('.model-files-total')?.textContent.trim() ?? null,
      offer: !!document.querySelector('.model-file-download'),
      banner: shown(banner) ? banner.textContent.trim() : null,
      toast: shown(toast) ? toast.textContent.trim() : null,
      box: document.querySelector('.last-text')?.textContent ?? '',
      testing: document.querySelector('button.test-button')?.disabled ?? null,
    }
  })
}

describe('models managed from the window', { skip: !existsSync(fixtureModel) && 'fixture model not built' }, () => {
  let server
  let microphone
  let app
  const requests = []
  const modelFile = () => path.join(app.home, '.local/share/quedra/models/ggml-tiny.bin')

  before(async () => {
    server = await startModelServer(fixtureModel, 60)
    server.on('request', (req) => requests.push(req.url))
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
    await useSettings(app.browser, { whisperModel: 'tiny', whisperLanguage: 'es', autotype: false, copyClipboard: false })
  })
  after(async () => {
    await app?.stop()
    microphone?.stop()
    if (app) removeHome(app.home)
    server?.close()
  })

  it('downloads the chosen model from the window, with the banner, and lists it with its size', async () => {
    const before = await waitFor(async () => {
      const v = await view(app.browser)
      return v.offer ? v : null
    }, { what: 'the offer to download tiny' })
    assert.deepEqual(before.rows, [])
    await app.browser.$('.model-file-download').click()
    await waitFor(async () => (await view(app.browser)).banner?.startsWith('📥 Descargando modelo Whisper tiny'),
      { timeout: 30000, interval: 25, what: 'the download banner' })
    const toasts = new Set()
    const listed = await waitFor(async () => {
      const v = await view(app.browser)
      if (v.toast) toasts.add(v.toast)
      return v.rows.length === 1 && v.banner === null && v.toast ? v : null
    }, { timeout: 60000, what: 'tiny in the list of downloaded models' })
    // No dictation waits for this download.
    assert.deepEqual([...toasts], ['✅ Whisper tiny descargado: listo para tu próximo dictado.'])
    const size = sizeText(statSync(fixtureModel).size)
    assert.deepEqual(listed.rows, [['tiny', size]])
    assert.equal(listed.total, `Total en disco: ${size}`)
    assert.equal(listed.offer, false)
    assert.equal(statSync(modelFile()).size, statSync(fixtureModel).size)
    assert.deepEqual(requests, ['/ggml-tiny.bin'])
  })

  it('deletes it after the confirmation: the file goes and the list follows', async () => {
    await app.browser.$('.model-file[data-model="tiny"] .model-file-delete').click()
    const asking = await app.browser.$('.model-file[data-model="tiny"] .model-file-confirm').getText()
    assert.match(asking, /^Se borrará Tiny/)
    assert.ok(existsSync(modelFile()), 'nothing is deleted before the confirmation')
    await app.browser.$('.model-file[data-model="tiny"] .model-file-delete-yes').click()
    const after = await waitFor(async () => {
      const v = await view(app.browser)
      return v.rows.length === 0 && v.offer && v.toast === '🗑️ Tiny borrado' ? v : null
    }, { timeout: 20000, what: 'tiny gone from the list' })
    assert.equal(after.total, null)
    assert.equal(existsSync(modelFile()), false)
  })

  it('the next dictation fetches the model again from the repository, with the banner', async () => {
    await app.browser.$('button.test-button').click()
    await waitFor(async () => (await view(app.browser)).banner?.startsWith('📥 Descargando modelo Whisper tiny'),
      { timeout: 60000, interval: 25, what: 'the download banner of the dictation' })
    const done = await waitFor(async () => {
      const v = await view(app.browser)
      return v.testing === false ? v : null
    }, { timeout: 60000, what: 'the end of the test recording' })
    assert.equal(done.box, 'hola mundo')
    assert.deepEqual(requests, ['/ggml-tiny.bin', '/ggml-tiny.bin'])
    assert.equal(statSync(modelFile()).size, statSync(fixtureModel).size)
    // The list follows the dictation's download.
    await waitFor(async () => (await view(app.browser)).rows.length === 1, { what: 'tiny listed again' })
  })

  it('a download the repository cannot serve says why, and its banner goes', async () => {
    await app.browser.$('[data-section="model"] .custom-select-button').click()
    const base = await app.browser.$$('[data-section="model"] [role="option"] button')
      .find(async (b) => (await b.$('.option-label').getText()) === 'Base')
    await base.click()
    await waitFor(async () => (await view(app.browser)).offer, { what: 'the offer to download base' })
    await app.browser.$('.model-file-download').click()
    const failed = await waitFor(async () => {
      const v = await view(app.browser)
      return v.toast?.startsWith('No se pudo descargar Base: ') ? v : null
    }, { timeout: 30000, interval: 25, what: 'the failed download' })
    assert.match(failed.toast, /404/)
    assert.equal(failed.banner, null)
    assert.equal(failed.offer, true)
    assert.deepEqual(failed.rows.map((r) => r[0]), ['tiny'])
    assert.ok(requests.includes('/ggml-base.bin'), requests.join(' '))
  })
})
