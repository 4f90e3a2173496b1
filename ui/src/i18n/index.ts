// Interface languages: the six catalogues, the language chosen at start and
// the switch. Texts are looked up by key in the current language, then in
// Spanish, then the key itself is shown.
import { watch, type Ref } from 'vue'
import { createI18n, type I18n, type LocaleMessages, type VueMessageType } from 'vue-i18n'
import type { Catalogue } from './catalogue'
import ca from './ca'
import de from './de'
import en from './en'
import es from './es'
import fr from './fr'
import it from './it'

export { MARKUP_KEYS } from './catalogue'
export type { Catalogue, TextKey } from './catalogue'
export { fillIn, setPageTexts, tf, type Translate } from './texts'

export type LocaleCode = 'es' | 'ca' | 'en' | 'fr' | 'it' | 'de'

export interface Language {
  code: LocaleCode
  label: string
  flag: string
}

/** In the order of the flag buttons. */
export const LANGUAGES: readonly Language[] = [
  { code: 'es', label: 'Español', flag: '🇪🇸' },
  { code: 'ca', label: 'Català', flag: '🇦🇩' },
  { code: 'en', label: 'English', flag: '🇬🇧' },
  { code: 'fr', label: 'Français', flag: '🇫🇷' },
  { code: 'it', label: 'Italiano', flag: '🇮🇹' },
  { code: 'de', label: 'Deutsch', flag: '🇩🇪' },
]

export const DEFAULT_LOCALE: LocaleCode = 'es'
export const LOCALE_STORAGE_KEY = 'quedra.locale'

export const CATALOGUES: Readonly<Record<LocaleCode, Catalogue>> = { es, ca, en, fr, it, de }

type Bag = Record<string, unknown>
export type PageI18n = I18n<Bag, Bag, Bag, string, false>

function isLocaleCode(value: unknown): value is LocaleCode {
  return LANGUAGES.some((l) => l.code === value)
}

function readStoredLocale(): string | null {
  try {
    return window.localStorage.getItem(LOCALE_STORAGE_KEY)
  } catch {
    return null
  }
}

/**
 * The stored code when it is exactly one of ours; else the web view's
 * preferred language cut at "-" and lower-cased, when we offer it; else "es".
 * `stored`: the code read elsewhere (local storage unavailable) in its place.
 */
export function detectInitialLocale(stored: string | null = readStoredLocale()): LocaleCode {
  if (isLocaleCode(stored)) return stored
  const preferred = navigator.language || navigator.languages?.[0] || ''
  const base = preferred.split('-')[0].toLowerCase()
  return isLocaleCode(base) ? base : DEFAULT_LOCALE
}

/**
 * Builds the catalogue store. Texts are shown verbatim: no placeholder,
 * plural bar, linked "@" or quote in them is interpreted, so the compiler
 * hands back each text as it is.
 */
export function createPageI18n(
  locale: LocaleCode = detectInitialLocale(),
  messages: Record<string, Catalogue> = CATALOGUES,
): PageI18n {
  return createI18n({
    legacy: false,
    locale,
    fallbackLocale: DEFAULT_LOCALE,
    messages: messages as unknown as Record<string, LocaleMessages<VueMessageType>>,
    messageCompiler: (message) => () => String(message),
    missingWarn: false,
    fallbackWarn: false,
  }) as unknown as PageI18n
}

/** Keeps the root element's language attribute on the current language. */
export function followLocaleInDocument(i18n: PageI18n): () => void {
  return watch(
    i18n.global.locale,
    (code) => {
      document.documentElement.lang = code
    },
    { immediate: true },
  )
}

/** Switches at once, then remembers the choice; a failing write is ignored. */
export function setLocale(target: { locale: Ref<string> }, code: LocaleCode): void {
  target.locale.value = code
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, code)
  } catch {
    // The switch still holds for the rest of this run.
  }
}
