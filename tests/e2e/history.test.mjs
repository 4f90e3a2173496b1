// The history of dictations, end to end: the real app keeps it in a file in
// the data folder, a damaged file is moved aside and reported in the window,
// the history is there again after a restart, newest first, the search box
// filters it and turning retention off deletes the file.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, describe, it } from 'node:test'
import { makeHome, removeHome, startApp, waitFor } from './harness.mjs'

const shownTexts = (app) =>
  app.browser.execute(() =>
    [...document.querySelectorAll('[data-section="history"] .history-text')].map((p) => p.textContent),
  )

describe('history', () => {
  const home = makeHome()
  const data = path.join(home, '.local', 'share')
  const folder = path.join(data, 'io.github.quedra.Desktop')
  const file = path.join(folder, 'history.json')
  const env = { XDG_DATA_HOME: data }
  let app
  after(async () => {
    await app?.stop()
    removeHome(home)
  })

  it('moves a damaged file aside, keeps entries across a restart, searches, and off deletes', async () => {
    mkdirSync(folder, { recursive: true })
    writeFileSync(file, '{"version":1,"entries":[{"at":1,"te')
    app = await startApp({ home, env })
    const toastText = () => app.browser.execute(() => document.querySelector('.toast')?.textContent ?? '')
    await waitFor(async () => (await toastText()).includes('damaged-'), { what: 'the damaged-file toast' })
    assert.match(await toastText(), /history\.json\.damaged-\d{8}-\d{6}/)
    const aside = readdirSync(folder).filter((f) => f.startsWith('history.json.damaged-'))
    assert.equal(aside.length, 1)
    assert.equal(readFileSync(path.join(folder, aside[0]), 'utf8'), '{"version":1,"entries":[{"at":1,"te')

    for (const text of ['primer dictado', 'segundo dictado, con acentos: canción']) {
      const r = await app.invoke('history_add', {
        text, durationSeconds: 2, model: 'small', language: 'es', limit: 50,
      })
      assert.ok(r.ok, r.error)
    }
    await app.stop()

    app = await startApp({ home, env })
    await waitFor(async () => (await shownTexts(app)).length === 2, { what: 'the kept entries' })
    assert.deepEqual(await shownTexts(app), ['segundo dictado, con acentos: canción', 'primer dictado'])

    const search = await app.browser.$('[data-section="history"] .history-search')
    await search.setValue('CANCION')
    await waitFor(async () => (await shownTexts(app)).length === 1, { what: 'the search' })
    assert.deepEqual(await shownTexts(app), ['segundo dictado, con acentos: canción'])

    // The retention drop-down: choose "No guardar".
    await app.browser.execute(() => {
      document.querySelector('[data-section="history"] .custom-select-button').click()
    })
    const off = await app.browser.$('[data-section="history"] [role="listbox"] li:first-child button')
    await off.click()
    await waitFor(() => !existsSync(file), { what: 'the history file to go' })
    await waitFor(async () => (await shownTexts(app)).length === 0, { what: 'an empty list' })
  })
})
