// The model choice with the second engine, in the real window: Parakeet v3
// chosen with Catalan says beside the choice that it does not recognise it,
// the output and vocabulary say what is Whisper's, the system check's model
// row names the engine and the language, and a real X key press records
// nothing but says why (no /dev/input here: xdotool's key reaches the app
// through XTEST as the X server's raw key event).
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, readdirSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { drawn, isTakeName, makeHome, removeHome, startApp, takeFolder, waitFor } from './harness.mjs'

const SCREENSHOTS = process.env.QUEDRA_SCREENSHOT_DIR ?? path.join(os.tmpdir(), 'quedra-screenshots')
const NOTE = 'Parakeet v3 no reconoce el catalán: elige un modelo Whisper u otro idioma de origen.'

async function chooseOption(browser, fieldLabel, optionLabel) {
  const row = await browser.$(`//div[contains(@class,"field")][span[normalize-space()="${fieldLabel}"]]`)
  await row.$('.custom-select-button').click()
  await row.$(`//li[@role="option"]//span[normalize-space()="${optionLabel}"]`).click()
  await drawn(browser)
}

function shownModelSection(browser) {
  return browser.execute(() => {
    const text = (s) => document.querySelector(s)?.textContent.trim() ?? null
    const output = [...document.querySelectorAll('.field')].find(
      (f) => f.querySelector('.field-label')?.textContent.trim() === 'Salida',
    )
    const stored = JSON.parse(localStorage.getItem('quedra.settings') ?? '{}')
    return {
      note: text('.model-language-note'),
      output: output?.querySelector('.custom-select-value')?.textContent.trim() ?? null,
      outputNote: text('.model-output-note'),
      vocabularyNote: text('.vocabulary-parakeet-note'),
      stored: [stored.whisperModel, stored.whisperLanguage, stored.whisperTask],
    }
  })
}

function takeFiles() {
  const dir = takeFolder()
  return existsSync(dir) ? readdirSync(dir).filter(isTakeName) : []
}

describe('Parakeet v3 with Catalan', () => {
  const home = makeHome()
  let app
  before(async () => {
    app = await startApp({ home })
  })
  after(async () => {
    await app?.stop()
    removeHome(home)
  })

  it('says so beside the choice, offers transcription only, and the vocabulary says it does not apply', async () => {
    const { browser } = app
    await chooseOption(browser, 'Salida', 'Traducir → Inglés')
    await chooseOption(browser, 'Idioma origen', 'Català')
    assert.equal((await shownModelSection(browser)).note, null, 'Whisper recognises Catalan')
    await chooseOption(browser, 'Calidad', 'Parakeet v3')
    const shown = await waitFor(async () => {
      const s = await shownModelSection(browser)
      return s.stored[0] === 'parakeet-tdt-0.6b-v3' ? s : null
    }, { what: 'Parakeet chosen and written', timeout: 5000 })
    assert.equal(shown.note, NOTE)
    assert.equal(shown.output, 'Transcribir')
    assert.match(shown.outputNote, /traducción al inglés es cosa de Whisper/)
    assert.match(shown.vocabularyNote, /Parakeet v3 el vocabulario no se aplica/)
    // The translation stays stored for Whisper.
    assert.deepEqual(shown.stored, ['parakeet-tdt-0.6b-v3', 'ca', 'translate'])
    mkdirSync(SCREENSHOTS, { recursive: true })
    const section = await browser.$('[data-section="model"]')
    await section.scrollIntoView()
    await drawn(browser)
    await section.saveScreenshot(path.join(SCREENSHOTS, 'model-parakeet-catalan-es.png'))
  })

  it("the system check's model row names the engine and the language", async () => {
    const { browser } = app
    await browser.execute(() => document.querySelector('.system-check-run').click())
    const row = await waitFor(() => browser.execute(() => {
      const model = document.querySelector('.check-row[data-check="model"]')
      const codes = [...(model?.querySelectorAll('.check-finding') ?? [])].map((f) => f.dataset.code)
      if (!codes.includes('model_language') || document.querySelector('.system-check-run').disabled) return null
      return {
        status: model.dataset.status,
        codes,
        finding: model.querySelector('.check-finding').textContent.trim(),
        hint: model.querySelector('.check-hint')?.textContent.trim() ?? '',
      }
    }), { what: 'the model row of the check', timeout: 30000 })
    assert.equal(row.status, 'error')
    assert.equal(row.codes[0], 'model_language')
    assert.equal(
      row.finding,
      'Parakeet no reconoce el catalán: con el modelo parakeet-tdt-0.6b-v3 no se puede dictar en ese idioma.',
    )
    assert.match(row.hint, /Elige un modelo Whisper u otro idioma de origen/)
  })

  it('a real key press records nothing and says why in the box', async () => {
    const { browser } = app
    const before = takeFiles()
    assert.equal(spawnSync('xdotool', ['keydown', 'Control_R']).status, 0)
    await new Promise((resolve) => setTimeout(resolve, 600))
    assert.equal(spawnSync('xdotool', ['keyup', 'Control_R']).status, 0)
    const box = await waitFor(() => browser.execute(() => {
      const text = document.querySelector('.last-text')?.textContent.trim() ?? ''
      return text.includes('Parakeet') ? text : null
    }), { what: 'the reason in the box', timeout: 10000 })
    assert.equal(box, `❌ ${NOTE}`)
    assert.deepEqual(takeFiles(), before, 'no take was recorded')
    const recorded = await app.invoke('stop_recording', {})
    assert.equal(recorded.ok, false, 'no recorder runs')
  })
})
