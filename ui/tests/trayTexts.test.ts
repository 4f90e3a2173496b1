// The tray's texts: sent at start in the interface language, again on every
// switch, and a refusal by the native side shows nothing and stops nothing.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import { createPageI18n, setLocale, setPageTexts } from '../src/i18n'
import { followTrayTexts } from '../src/trayTexts'
import { bridge } from './dictation-fake-bridge'
import { restoreStorage } from './storage'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

const SPANISH = {
  show: 'Mostrar ventana',
  hide: 'Ocultar al tray',
  quit: 'Salir Quedra',
  tooltip: 'Quedra — dictado por voz',
}
const ENGLISH = { show: 'Show window', hide: 'Hide to tray', quit: 'Quit Quedra', tooltip: 'Quedra — voice dictation' }
const GERMAN = {
  show: 'Fenster anzeigen',
  hide: 'In den Infobereich minimieren',
  quit: 'Quedra beenden',
  tooltip: 'Quedra — Sprachdiktat',
}

let stop: (() => void) | undefined

beforeEach(() => {
  bridge.reset()
  localStorage.clear()
})

afterEach(() => {
  stop?.()
  stop = undefined
  setPageTexts(null)
  restoreStorage()
})

const sent = () => bridge.of('set_tray_texts').map((c) => c.args)

describe('the tray texts', () => {
  it('are the Spanish ones while the page has no catalogue store', () => {
    stop = followTrayTexts()
    expect(sent()).toEqual([SPANISH])
  })

  it('follow the interface language: at start, then once per switch', async () => {
    const i18n = createPageI18n('en')
    setPageTexts(i18n)
    stop = followTrayTexts()
    expect(sent()).toEqual([ENGLISH])
    setLocale(i18n.global, 'de')
    await nextTick()
    setLocale(i18n.global, 'es')
    await nextTick()
    expect(sent()).toEqual([ENGLISH, GERMAN, SPANISH])
  })

  it('the tooltip shows the text being dictated, and the plain one again after it', async () => {
    const i18n = createPageI18n('en')
    setPageTexts(i18n)
    const live = ref('')
    stop = followTrayTexts(() => live.value)
    live.value = 'hello there'
    await nextTick()
    live.value = ''
    await nextTick()
    expect(sent().map((t) => t.tooltip)).toEqual([
      'Quedra — voice dictation',
      'Quedra — dictating: hello there',
      'Quedra — voice dictation',
    ])
  })

  it('a refusal is not shown and the next switch is still sent; nothing is sent once stopped', async () => {
    const i18n = createPageI18n('es')
    setPageTexts(i18n)
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.failOnce('set_tray_texts', 'Command set_tray_texts not found')
    stop = followTrayTexts()
    await nextTick()
    setLocale(i18n.global, 'en')
    await nextTick()
    expect(sent()).toEqual([SPANISH, ENGLISH])
    stop()
    setLocale(i18n.global, 'fr')
    await nextTick()
    expect(sent()).toHaveLength(2)
    expect(errors).not.toHaveBeenCalled()
    errors.mockRestore()
  })
})
