// The settings page in the real web view: settings and language kept across a
// restart, the language taken from the session, the switch re-rendering at
// once, and the two-column / one-column layout. Screenshots of both widths in
// Spanish and English land in QUEDRA_SCREENSHOT_DIR (default: a temp folder).
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { drawn, makeHome, removeHome, run, startApp, visibleQuedraWindows, waitFor } from './harness.mjs'

const SCREENSHOTS = process.env.QUEDRA_SCREENSHOT_DIR ?? path.join(os.tmpdir(), 'quedra-screenshots')
const SECTION_ORDER = ['model', 'system', 'behavior', 'vocabulary', 'autotext']

async function text(browser, selector) {
  return browser.execute((s) => document.querySelector(s)?.textContent.trim(), selector)
}

async function chooseOption(browser, fieldLabel, optionLabel) {
  const row = await browser.$(`//div[contains(@class,"field")][span[normalize-space()="${fieldLabel}"]]`)
  await row.$('.custom-select-button').click()
  await row.$(`//li[@role="option"]//span[normalize-space()="${optionLabel}"]`).click()
}

async function storedSettings(browser) {
  return browser.execute(() => JSON.parse(localStorage.getItem('quedra.settings')))
}

async function resizeTo(browser, width, height) {
  const [id] = visibleQuedraWindows()
  run('xdotool', ['windowsize', '--sync', id, String(width), String(height)])
  await waitFor(() => browser.execute((w) => window.innerWidth === w, width),
    { what: `a ${width} px wide page`, timeout: 10000 })
  await drawn(browser)
}

/** Saves the top and the bottom of the page as NAME-top.png and NAME-bottom.png. */
async function screenshots(browser, name) {
  for (const [part, y] of [['top', 0], ['bottom', 1e6]]) {
    await browser.execute((top) => window.scrollTo(0, top), y)
    await browser.saveScreenshot(path.join(SCREENSHOTS, `${name}-${part}.png`))
  }
  await drawn(browser)
}

async function sectionRects(browser) {
  // Page coordinates, so that a scroll between two readings changes nothing.
  return browser.execute(() => Object.fromEntries([...document.querySelectorAll('[data-section]')]
    .map((s) => {
      const r = s.getBoundingClientRect()
      return [s.dataset.section, { left: r.left, right: r.right, top: r.top + scrollY, bottom: r.bottom + scrollY }]
    })))
}

describe('settings across a restart', () => {
  const home = makeHome()
  after(() => removeHome(home))

  it('keeps what was changed in the window, and the language', async () => {
    let app = await startApp({ home })
    let { browser } = app
    try {
      // First start: the twenty-six defaults are written at once.
      const first = await waitFor(() => storedSettings(browser), { what: 'the first save' })
      assert.equal(Object.keys(first).length, 26)
      assert.equal(first.whisperWindow, 'fitted')
      assert.equal(first.whisperModel, 'small')
      assert.equal(first.keepModel, '5m')

      await chooseOption(browser, 'Calidad', 'Tiny')
      await chooseOption(browser, 'Mantener el modelo en memoria', 'Siempre')
      await browser.$('//label[span[normalize-space()="Efecto máquina de escribir"]]').click()
      await browser.$('#auto-prefix-input').setValue('Hola')
      await browser.$('button.flag[data-locale="fr"]').click()
      // A burst of changes is written once it is over.
      const saved = await waitFor(async () => {
        const s = await storedSettings(browser)
        return s.autoPrefix === 'Hola' ? s : null
      }, { what: 'the changes written', timeout: 5000 })
      assert.deepEqual([saved.whisperModel, saved.typewriter, saved.autoPrefix, saved.keepModel],
        ['tiny', true, 'Hola', 'always'])
    } finally {
      await app.stop()
    }

    app = await startApp({ home })
    browser = app.browser
    try {
      assert.equal(await browser.execute(() => document.documentElement.lang), 'fr')
      assert.equal(await text(browser, '[data-section="model"] .section-title'), '📋 Modèle')
      const row = await browser.$('//div[contains(@class,"field")][span[normalize-space()="Qualité"]]')
      // WebKitWebDriver's getText answers "" inside the list's button; read the DOM.
      assert.equal(await browser.execute((el) => el.textContent, await row.$('.custom-select-value')), 'Tiny')
      const keep = await browser.$('//div[contains(@class,"field")][span[normalize-space()="Garder le modèle en mémoire"]]')
      assert.equal(await browser.execute((el) => el.textContent, await keep.$('.custom-select-value')), 'Toujours')
      assert.equal(await browser.execute(() => document.querySelector('#auto-prefix-input').value), 'Hola')
      const typewriter = await browser.$('//label[span[normalize-space()="Effet machine à écrire"]]//input')
      assert.equal(await typewriter.isSelected(), true)
      const saved = await storedSettings(browser)
      assert.deepEqual(
        [saved.whisperModel, saved.typewriter, saved.autoPrefix, saved.keepModel, Object.keys(saved).length],
        ['tiny', true, 'Hola', 'always', 26])
    } finally {
      await app.stop()
    }
  })
})

/**
 * The web view takes its language from the C library's locale, and a fresh
 * machine has none but C: compile the one the test needs into a private folder.
 */
function sessionLocale(name) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'quedra-locale-'))
  const [input, charset] = name.split('.')
  const r = run('localedef', ['-i', input, '-f', charset, path.join(dir, name)])
  assert.ok([0, 1].includes(r.status), `localedef ${name}: ${r.stderr}`)
  return { env: { LOCPATH: dir, LANG: name, LC_ALL: name, LANGUAGE: '' }, remove: () => rmSync(dir, { recursive: true, force: true }) }
}

describe('language', () => {
  it('starts in the session language when none was chosen', async () => {
    const locale = sessionLocale('de_AT.UTF-8')
    const app = await startApp({ env: locale.env })
    try {
      assert.equal(await app.browser.execute(() => navigator.language), 'de-AT')
      assert.equal(await app.browser.execute(() => document.documentElement.lang), 'de')
      assert.equal(await text(app.browser, '.test-button'), '🦜 Testaufnahme 5\u00a0s')
    } finally {
      await app.stop()
      removeHome(app.home)
      locale.remove()
    }
  })
})

describe('window layout', () => {
  let app
  before(async () => {
    mkdirSync(SCREENSHOTS, { recursive: true })
    app = await startApp()
    // Whatever the session's language, start from Spanish.
    await app.browser.$('button.flag[data-locale="es"]').click()
  })
  after(async () => {
    await app?.stop()
    removeHome(app.home)
  })

  it('stands two columns side by side at 1020 x 680', async () => {
    await resizeTo(app.browser, 1020, 680)
    const r = await sectionRects(app.browser)
    assert.ok(r.behavior.left >= r.model.right, JSON.stringify(r))
    assert.ok(Math.abs(r.behavior.top - r.model.top) < 2, JSON.stringify(r))
    assert.ok(r.system.top > r.model.top && r.autotext.top > r.vocabulary.top, JSON.stringify(r))
    await screenshots(app.browser, 'es-1020')
  })

  it('stacks the sections in order at 700 px wide', async () => {
    await resizeTo(app.browser, 700, 680)
    const r = await sectionRects(app.browser)
    for (let i = 1; i < SECTION_ORDER.length; i++) {
      const [above, below] = [r[SECTION_ORDER[i - 1]], r[SECTION_ORDER[i]]]
      assert.ok(below.top >= above.bottom, `${SECTION_ORDER[i]} under ${SECTION_ORDER[i - 1]}`)
      assert.equal(below.left, above.left)
    }
    await screenshots(app.browser, 'es-700')
  })

  it('switches to English at once, the drop-downs and the key chip too', async () => {
    // The screenshots left the page scrolled to its end: the flags are
    // clicked where the user sees them, at the top (WebDriver scrolls the
    // button only partly into view and may click beside it).
    await app.browser.execute(() => window.scrollTo(0, 0))
    await app.browser.$('button.flag[data-locale="en"]').click()
    assert.equal(await text(app.browser, '[data-section="behavior"] .section-title'), '🎛️ Behavior')
    assert.equal(await text(app.browser, '.status-label'), '🦜 Ready to listen')
    assert.equal(await app.browser.execute(() => document.documentElement.lang), 'en')
    assert.equal(await text(app.browser, '.key-chip'), 'Right Ctrl')
    const output = await app.browser.$('//div[contains(@class,"field")][span[normalize-space()="Output"]]')
    // WebKitWebDriver's getText answers "" inside the list's button; read the DOM.
    assert.equal(await app.browser.execute((el) => el.textContent, await output.$('.custom-select-value')), 'Transcribe')
    assert.equal(await text(app.browser, '.last-box'), 'Click "Test recording 5s" below or hold the PTT key to dictate')
    await screenshots(app.browser, 'en-700')
    await resizeTo(app.browser, 1020, 680)
    await screenshots(app.browser, 'en-1020')
  })

  it('opens a drop-down over the page', async () => {
    const row = await app.browser.$('//div[contains(@class,"field")][span[normalize-space()="Quality"]]')
    await row.$('.custom-select-button').click()
    const menu = await row.$('[role="listbox"]')
    assert.equal(await menu.isDisplayed(), true)
    const size = await menu.getSize()
    assert.ok(size.height <= 320 && size.width >= 16 * 14, JSON.stringify(size))
    await app.browser.saveScreenshot(path.join(SCREENSHOTS, 'en-1020-select.png'))
    await app.browser.keys('Escape')
    assert.equal(await menu.isDisplayed(), false)
  })

  it('moves the columns up when the status bar is switched off', async () => {
    const withBar = (await sectionRects(app.browser)).model.top
    const toggle = await app.browser.$('//label[span[normalize-space()="Show status tags at top"]]')
    await toggle.click()
    assert.equal(await app.browser.execute(() => document.querySelector('.status-bar')), null)
    const without = (await sectionRects(app.browser)).model.top
    assert.ok(without < withBar - 20, `${withBar} -> ${without}`)
    await toggle.click()
    assert.equal((await sectionRects(app.browser)).model.top, withBar)
  })
})
