// The page's texts outside its components: the flows (dictation, updates,
// history) and the option lists word their messages through `tf`, in the
// interface language of the moment. main.ts hands over the page's catalogue
// store once; until then, and in tests that set none, texts are Spanish.
// Read inside a computed or an effect, `tf` follows a language switch.
import type { Catalogue, TextKey } from './catalogue'
import type { PageI18n } from './index'
import es from './es'

export type { TextKey } from './catalogue'

/** A catalogue lookup: what `tf` and a component's `t` both offer. */
export type Translate = (key: TextKey) => string

let store: PageI18n | null = null

/** The catalogue store the page shows; null goes back to Spanish. */
export function setPageTexts(i18n: PageI18n | null): void {
  store = i18n
}

/** A catalogue text with each "{name}" replaced by that value (texts are verbatim otherwise). */
export function fillIn(text: string, values: Record<string, unknown>): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    name in values ? String(values[name]) : whole,
  )
}

function spanish(key: TextKey): string {
  const [namespace, name] = key.split('.') as [keyof Catalogue, string]
  return (es[namespace] as Record<string, string>)[name] ?? key
}

/** The interface language's code now ("es" until the page's store is handed over). */
export function pageLocale(): string {
  return store ? String(store.global.locale.value) : 'es'
}

/** The text of `key` in the interface language, its places filled with `values`. */
export function tf(key: TextKey, values: Record<string, unknown> = {}): string {
  return fillIn(store ? store.global.t(key) : spanish(key), values)
}
