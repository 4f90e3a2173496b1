// The options of the window's drop-down lists and the few labels that go with
// them, worded through the catalogue lookup they are given (a component's `t`,
// or `tf` outside components), so they follow the interface language. The
// stored values never change with the language. The models, their sizes and
// speeds are not texts of the page: they come from the native model store
// (models.ts). Language names are each language's own name, and key
// chords read the same everywhere.
import { PARAKEET_MODEL, engineName, familyLabel, languageName, modelLabel } from './engines'
import { fillIn, pageLocale, tf, type Translate } from './i18n/texts'
import { diskBytes, formatBytes, type ModelInfo } from './models'

export interface SelectOption {
  value: string
  label: string
  hint?: string
  /** The heading the option is listed under; consecutive options share it. */
  group?: string
}

/** The group of the list a model belongs to: "Whisper Large v3 Turbo", "Parakeet". */
export function modelGroupLabel(info: Pick<ModelInfo, 'engine' | 'family'>): string {
  if (info.engine === 'parakeet') return engineName('parakeet')
  return `${engineName('whisper')} ${familyLabel(info.family)}`
}

/** What a family's own file says first in its hint, if anything. */
function modelNote(model: string, t: Translate): string | undefined {
  if (model === 'tiny') return t('options.model_fastest')
  if (model === 'medium') return t('options.model_recommended')
  if (model === 'large-v3') return t('options.model_best')
  if (model === 'large-v3-turbo') return t('options.model_turbo')
  return undefined
}

/** The spoken languages a model recognises, as its hint says them. */
export function modelLanguagesText(
  info: ModelInfo,
  t: Translate = tf,
  locale: string = pageLocale(),
): string {
  if (info.englishOnly) return t('options.model_english_only')
  if (info.name === PARAKEET_MODEL) return t('options.model_parakeet_languages')
  if (info.languages === null) return t('options.model_all_languages')
  if (info.languages.length > 4)
    return fillIn(t('options.model_n_languages'), { count: info.languages.length })
  return info.languages.map((code) => languageName(code, locale)).join(', ')
}

function secondsText(seconds: number, locale: string): string {
  const digits = seconds < 10 ? 1 : 0
  try {
    return new Intl.NumberFormat(locale, { maximumFractionDigits: digits }).format(seconds)
  } catch {
    return seconds.toFixed(digits)
  }
}

/**
 * How fast a model is: measured on this computer ("about 1.2 s for a 5 s
 * dictation here"), else the benchmark's figure for a 2-core machine marked
 * as an estimate; null when neither is known.
 */
export function modelSpeedText(
  info: Pick<ModelInfo, 'secondsFor5s' | 'estimateFor5s'>,
  t: Translate = tf,
  locale: string = pageLocale(),
): string | null {
  if (info.secondsFor5s !== null)
    return fillIn(t('options.model_speed_measured'), { seconds: secondsText(info.secondsFor5s, locale) })
  if (info.estimateFor5s !== null)
    return fillIn(t('options.model_speed_estimate'), { seconds: secondsText(info.estimateFor5s, locale) })
  return null
}

/**
 * Whether the list offers `info` for this spoken language: the English-only
 * files only when English is spoken (the chosen model always, so that the
 * choice shows what is chosen).
 */
export function modelOffered(info: ModelInfo, spokenLanguage: string, chosen: string): boolean {
  if (info.name === chosen || !info.englishOnly) return true
  return spokenLanguage.trim().toLowerCase() === 'en'
}

/**
 * The quality choice: the store's models grouped by engine (Whisper first)
 * and family, each family's own file first, each hint with the model's note,
 * languages, size on disk, whether it is downloaded and its speed. Before the
 * store has answered, only the chosen model, so that the choice shows it.
 */
export function modelOptions(
  models: readonly ModelInfo[],
  spokenLanguage: string,
  chosen: string,
  t: Translate = tf,
  locale: string = pageLocale(),
): SelectOption[] {
  if (models.length === 0) return [{ value: chosen, label: modelLabel(chosen) }]
  const groups = new Map<string, ModelInfo[]>()
  const ordered = [...models].sort((a, b) => Number(a.engine !== 'whisper') - Number(b.engine !== 'whisper'))
  for (const info of ordered) {
    if (!modelOffered(info, spokenLanguage, chosen)) continue
    const key = `${info.engine}/${info.family}`
    const group = groups.get(key) ?? []
    if (info.name === info.family) group.unshift(info)
    else group.push(info)
    groups.set(key, group)
  }
  return [...groups.values()].flat().map((info) => {
    const size = diskBytes(info)
    const parts = [
      modelNote(info.name, t),
      modelLanguagesText(info, t, locale),
      size > 0 ? formatBytes(size) : undefined,
      info.downloaded ? t('options.model_downloaded') : t('options.model_first_use'),
      modelSpeedText(info, t, locale) ?? undefined,
    ]
    return {
      value: info.name,
      label: modelLabel(info.name, info.family),
      hint: parts.filter((p) => p !== undefined).join(' · '),
      group: modelGroupLabel(info),
    }
  })
}

export function spokenLanguageOptions(t: Translate = tf): SelectOption[] {
  return [
    { value: '', label: t('options.language_auto'), hint: t('options.language_auto_hint') },
    { value: 'es', label: 'Español' },
    { value: 'ca', label: 'Català' },
    { value: 'en', label: 'English' },
    { value: 'fr', label: 'Français' },
    { value: 'de', label: 'Deutsch' },
    { value: 'it', label: 'Italiano' },
    { value: 'pt', label: 'Português' },
  ]
}

/** The output choices; `whisper` false (a Parakeet model) offers transcription only. */
export function outputOptions(t: Translate = tf, whisper = true): SelectOption[] {
  const transcribe: SelectOption = {
    value: 'transcribe',
    label: t('options.output_transcribe'),
    hint: t('options.output_transcribe_hint'),
  }
  if (!whisper) return [transcribe]
  return [
    transcribe,
    {
      value: 'translate',
      label: t('options.output_translate'),
      hint: t('options.output_translate_hint'),
    },
  ]
}

export function pttKeyOptions(t: Translate = tf): SelectOption[] {
  return [
    { value: 'KEY_RIGHTCTRL', label: t('options.key_right_ctrl') },
    { value: 'KEY_RIGHTALT', label: t('options.key_right_alt') },
    { value: 'KEY_RIGHTSHIFT', label: t('options.key_right_shift') },
    { value: 'KEY_RIGHTMETA', label: t('options.key_right_meta') },
    { value: 'KEY_CAPSLOCK', label: t('options.key_caps_lock') },
    { value: 'KEY_F12', label: 'F12' },
    { value: 'KEY_INSERT', label: t('options.key_insert') },
    { value: 'KEY_PAUSE', label: t('options.key_pause') },
  ]
}

/**
 * The paste chords after the automatic choice, whose label is the catalogue's
 * `behavior.paste_shortcut_auto`. The chords read the same in every language.
 */
export const PASTE_SHORTCUT_CHORDS: readonly SelectOption[] = [
  { value: 'ctrl_v', label: 'Ctrl+V' },
  { value: 'ctrl_shift_v', label: 'Ctrl+Shift+V' },
  { value: 'shift_insert', label: 'Shift+Insert' },
]

export const PRODUCT_NAME = 'Quedra'

/** The key chip's text: the option's label, or the raw key name when unlisted. */
export function pttKeyLabel(keyName: string, t: Translate = tf): string {
  return pttKeyOptions(t).find((o) => o.value === keyName)?.label ?? keyName
}
