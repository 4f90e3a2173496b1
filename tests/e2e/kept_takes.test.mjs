// A dictation that cannot be recognised keeps its take, in the real app: with
// no model repository to reach (the model server's port has nothing
// listening, so the download is refused, as without a network), the first
// dictations fail; their takes move into the data folder and stay there and
// in the history, across a logout (the session's runtime folder removed) and
// a restart, with Retry. Once the server is there, Retry downloads the model
// and delivers the text once, and "Borrar historial" deletes the take that
// was left.
//
// The microphone is the FIFO one of the test desktop; the key's presses and
// releases enter through the page bridge's event path (no /dev/uinput here).
import assert from 'node:assert/strict'
import { existsSync, rmSync } from 'node:fs'
import path from 'node:path'
import { after, describe, it } from 'node:test'
import {
  BIN, freePort, makeHome, modelHashEnv, removeHome, startApp, startMicrophone, startModelServer, takeFolder,
  useSettings, waitFor,
} from './harness.mjs'

const buildDir = process.env.QUEDRA_BUILD_DIR ?? path.dirname(path.dirname(BIN))
const fixtureModel = path.join(buildDir, 'fixtures', 'ggml-tiny-hola-mundo.bin')

/** Presses the push-to-talk key, holds it `ms` and lets go, through the page's event path. */
async function dictate(browser, ms) {
  const post = (event) => browser.execute((e) => window.postMessage({ quedra: 'event', event: e, payload: null }, '*'), event)
  await post('ptt-press')
  await waitFor(() => browser.execute(() => document.querySelector('.last-text')?.textContent === '🦜 Escuchando…'),
    { what: 'the dictation to start' })
  await new Promise((r) => setTimeout(r, ms))
  await post('ptt-release')
}

/** The history as the window shows it: kept takes as "kept", texts as they are. */
function shownHistory(browser) {
  return browser.execute(() =>
    [...document.querySelectorAll('[data-section="history"] .history-entry')].map((e) =>
      e.classList.contains('history-kept')
        ? { kept: e.querySelector('.history-reason')?.textContent ?? '' }
        : { text: e.querySelector('.history-text')?.textContent }))
}

/** The takes the native history keeps, newest first. */
async function keptTakes(app) {
  const listing = await app.invoke('history_list')
  assert.ok(listing.ok, listing.error)
  return listing.value.entries.filter((e) => e.take).map((e) => e.take)
}

describe('a dictation that cannot be recognised', { skip: !existsSync(fixtureModel) && 'fixture model not built' }, () => {
  const home = makeHome()
  const microphone = startMicrophone(home)
  let server
  let app
  after(async () => {
    await app?.stop()
    microphone.stop()
    server?.close()
    removeHome(home)
  })

  it('keeps its take across a restart; Retry delivers it once when the server is back; clearing deletes the rest', async () => {
    const port = await freePort()
    const env = {
      TARVO_AUDIO_DEVICE: 'quedramic',
      QUEDRA_MODEL_BASE_URL: `http://127.0.0.1:${port}`,
      ...modelHashEnv('tiny', fixtureModel),
    }
    app = await startApp({ home, env })
    await useSettings(app.browser, { whisperModel: 'tiny', whisperLanguage: 'es', autotype: false, copyClipboard: false })

    // Two dictations while nothing answers at the repository's address.
    for (let take = 1; take <= 2; take++) {
      await dictate(app.browser, 1200)
      await waitFor(async () => (await keptTakes(app)).length === take, { timeout: 60000, what: `take ${take} kept` })
    }
    const takes = await keptTakes(app)
    const keptFolder = path.join(home, '.local/share/io.github.quedra.Desktop/takes')
    for (const take of takes) {
      assert.ok(existsSync(take), `${take} is on disk`)
      assert.equal(path.dirname(take), keptFolder, 'kept in the data folder, not the runtime folder')
    }
    const box = await app.browser.execute(() => document.querySelector('.last-text')?.textContent ?? '')
    assert.match(box, /^❌ .*(Connection refused|Couldn't connect|connect)/i)
    const shown = await shownHistory(app.browser)
    assert.equal(shown.length, 2)
    for (const entry of shown) assert.match(entry.kept, /connect/i)

    // A logout and a restart keep them: the runtime folder goes with the
    // session, and neither the quit nor the start's clean-up of leftover
    // takes looks into the kept folder.
    await app.stop()
    rmSync(takeFolder(), { recursive: true, force: true })
    app = await startApp({ home, env })
    await waitFor(async () => (await shownHistory(app.browser)).length === 2, { what: 'the kept takes after a restart' })
    assert.deepEqual(await keptTakes(app), takes)
    for (const take of takes) assert.ok(existsSync(take), `${take} survived the logout and restart`)

    // The repository comes back; Retry on the newest.
    server = await startModelServer(fixtureModel, 30, port)
    await app.browser.$('[data-section="history"] .history-kept .history-retry').click()
    await waitFor(
      async () => JSON.stringify(await shownHistory(app.browser)) === JSON.stringify([{ text: 'hola mundo' }, { kept: shown[1].kept }]),
      { timeout: 60000, what: 'the retried take delivered, in place of its entry' },
    )
    assert.equal(await app.browser.execute(() => document.querySelector('.last-text')?.textContent), 'hola mundo')
    assert.deepEqual(await keptTakes(app), [takes[1]])
    assert.ok(!existsSync(takes[0]), 'the retried take is gone')
    assert.ok(existsSync(takes[1]), 'the other is still kept')
    // Delivered once: one entry in the history, whatever the wait.
    await new Promise((r) => setTimeout(r, 1000))
    const texts = (await app.invoke('history_list')).value.entries.filter((e) => e.text === 'hola mundo')
    assert.equal(texts.length, 1)

    await app.browser.$('[data-section="history"] .history-clear').click()
    await waitFor(async () => (await shownHistory(app.browser)).length === 0, { what: 'an empty history' })
    assert.ok(!existsSync(takes[1]), '"Borrar historial" deleted the kept take')
  })
})
