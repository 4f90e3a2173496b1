import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import {
  CATALOGUES,
  LANGUAGES,
  LOCALE_STORAGE_KEY,
  MARKUP_KEYS,
  createPageI18n,
  detectInitialLocale,
  followLocaleInDocument,
  setLocale,
  type Catalogue,
} from '../src/i18n'
import { restoreStorage, spyOnStorage } from './storage'

function flatten(catalogue: Catalogue): Record<string, string> {
  const out: Record<string, string> = {}
  for (const [namespace, names] of Object.entries(catalogue))
    for (const [name, text] of Object.entries(names as Record<string, string>))
      out[`${namespace}.${name}`] = text
  return out
}

const spanish = flatten(CATALOGUES.es)
const others = LANGUAGES.filter((l) => l.code !== 'es').map((l) => [l.code, flatten(CATALOGUES[l.code])] as const)

/** What a text starts with before its first word: its emoji, if any. */
function leadingSymbols(text: string): string {
  return text.match(/^[^\p{L}\p{N}"'«„]*/u)![0].trim()
}

describe('catalogues', () => {
  it('Spanish has the 285 keys (the 47 texts, the package-managed update line, the update offer, the microphone field and the no-voice toast, the 13 of the history, the 6 of keeping the model in memory, the 4 of the recognition window, the 6 of the key source, the 4 of the desktop shortcut, the 4 of the key mode, the 67 of the system check, the 9 of the dictated text, the 18 of the replacements, the 18 of the option lists, the 4 of the copy and clear buttons, the 16 of the dictation messages, the 10 of the update status line and its toasts, the 4 of the tray, the 2 of the text recognised while speaking, the warning of a take cut short, the 7 of the notices on the stored settings the 3 of the pages of rules and the 5 of a take kept for a retry, the 6 of the second engine, the 27 of the model list, its management, the English-only files and a download ahead of a dictation)', () => {
    expect(Object.keys(spanish)).toHaveLength(285)
  })

  it('has every key the page asks for by name', () => {
    // A key missing from the catalogue would show as the key itself.
    const files = import.meta.glob('../src/**/*.{ts,vue}', { query: '?raw', import: 'default', eager: true })
    const asked = new Set<string>()
    for (const source of Object.values(files) as string[])
      for (const m of source.matchAll(/\btf?\(\s*['"]([A-Za-z_]+\.[A-Za-z_]+)['"]/g)) asked.add(m[1])
    expect(asked.size).toBeGreaterThan(30)
    for (const key of asked) expect(Object.keys(spanish), key).toContain(key)
  })

  it.each(others)('%s has exactly the Spanish keys, none empty', (_code, texts) => {
    expect(Object.keys(texts).sort()).toEqual(Object.keys(spanish).sort())
    for (const [key, text] of Object.entries(texts)) expect(text.trim(), key).not.toBe('')
  })

  it.each(others)('%s keeps the emoji, the product name and the markup of each text', (_code, texts) => {
    for (const [key, es] of Object.entries(spanish)) {
      const text = texts[key]
      expect(leadingSymbols(text), key).toBe(leadingSymbols(es))
      for (const name of ['Quedra', 'Whisper', 'updates.quedra.app', 'PTT', 'VAD'])
        if (es.includes(name)) expect(text, key).toContain(name)
      expect((text.match(/<strong>/g) ?? []).length, key).toBe((es.match(/<strong>/g) ?? []).length)
    }
  })

  it('holds markup only in the markup keys', () => {
    for (const [code, catalogue] of Object.entries(CATALOGUES))
      for (const [key, text] of Object.entries(flatten(catalogue)))
        if (!MARKUP_KEYS.includes(key)) expect(text, `${code} ${key}`).not.toMatch(/<[a-z/]/i)
  })
})

describe('detectInitialLocale', () => {
  let language: string
  let languages: string[]
  beforeEach(() => {
    localStorage.clear()
    vi.spyOn(navigator, 'language', 'get').mockImplementation(() => language)
    vi.spyOn(navigator, 'languages', 'get').mockImplementation(() => languages)
  })
  afterEach(() => {
    vi.restoreAllMocks()
    restoreStorage()
  })

  const cases: Array<{ name: string; stored: string | null; system: string; list?: string[]; expected: string }> = [
    { name: 'nothing stored, system de-AT', stored: null, system: 'de-AT', expected: 'de' },
    { name: 'nothing stored, system pt-BR is not offered', stored: null, system: 'pt-BR', expected: 'es' },
    { name: 'stored fr beats system de-DE', stored: 'fr', system: 'de-DE', expected: 'fr' },
    { name: 'stored FR is not a code, falls to the system', stored: 'FR', system: 'it-IT', expected: 'it' },
    { name: 'stored unknown code falls to the system', stored: 'pt', system: 'ca-ES', expected: 'ca' },
    { name: 'system language in upper case', stored: null, system: 'EN-GB', expected: 'en' },
    { name: 'empty main language uses the first preferred', stored: null, system: '', list: ['fr-CA', 'de'], expected: 'fr' },
    { name: 'nothing known anywhere', stored: null, system: '', list: [], expected: 'es' },
  ]
  it.each(cases)('$name → $expected', ({ stored, system, list, expected }) => {
    if (stored !== null) localStorage.setItem(LOCALE_STORAGE_KEY, stored)
    language = system
    languages = list ?? [system]
    expect(detectInitialLocale()).toBe(expected)
  })

  it('treats an unreadable storage as nothing stored', () => {
    localStorage.setItem(LOCALE_STORAGE_KEY, 'fr')
    language = 'de-DE'
    spyOnStorage('getItem', () => {
      throw new Error('SecurityError')
    })
    expect(detectInitialLocale()).toBe('de')
  })
})

describe('lookup and switching', () => {
  beforeEach(() => localStorage.clear())
  afterEach(() => {
    vi.restoreAllMocks()
    restoreStorage()
  })

  it('falls back to Spanish, then to the key', () => {
    const partial = { ...CATALOGUES.en, status: { ...CATALOGUES.en.status, ready: undefined } }
    const i18n = createPageI18n('en', { ...CATALOGUES, en: partial as unknown as Catalogue })
    const { t } = i18n.global
    expect(t('header.language')).toBe('Language')
    expect(t('status.ready')).toBe('🦜 Listo para escuchar')
    expect(t('status.nowhere')).toBe('status.nowhere')
  })

  it('shows texts verbatim: braces, bars, at signs and quotes are plain characters', () => {
    const odd = "Hola {name} | adiós @:status.ready it's {'x'} 100%"
    const catalogue = { ...CATALOGUES.es, header: { language: odd } }
    const { t } = createPageI18n('es', { ...CATALOGUES, es: catalogue }).global
    expect(t('header.language')).toBe(odd)
    expect(t('vocabulary.hint')).toBe(CATALOGUES.es.vocabulary.hint)
  })

  it('switches at once, keeps <html lang> current and remembers the code', async () => {
    const i18n = createPageI18n('es')
    const stop = followLocaleInDocument(i18n)
    expect(document.documentElement.lang).toBe('es')
    setLocale(i18n.global, 'en')
    expect(i18n.global.t('model.section')).toBe('📋 Model')
    await nextTick()
    expect(document.documentElement.lang).toBe('en')
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('en')
    stop()
  })

  it('still switches when the choice cannot be stored', () => {
    spyOnStorage('setItem', () => {
      throw new Error('QuotaExceededError')
    })
    const i18n = createPageI18n('es')
    setLocale(i18n.global, 'de')
    expect(i18n.global.t('header.language')).toBe('Sprache')
  })
})
