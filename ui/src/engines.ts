// The recognition engines behind the model choice, as the page needs them:
// which engine a model belongs to, which spoken languages it covers, and
// the recognition settings that reach it. The native model store holds the
// same facts for its catalogue (model_manager: engine_of, covers_language)
// and refuses what an engine cannot do; the page knows them too so that the
// window can say so beside the choice and never sends such a recognition.
//
// Whisper covers every language the window offers (its English-only ".en"
// files English alone), translates into English and takes the vocabulary
// prompt. Parakeet chooses the spoken language
// itself (and does not report it), writes its own punctuation and capitals,
// and neither translates nor takes a prompt.

import { fillIn, pageLocale, tf, type Translate } from './i18n/texts'

export type Engine = 'whisper' | 'parakeet'

/** The catalogue's Parakeet model: Parakeet TDT 0.6B v3. */
export const PARAKEET_MODEL = 'parakeet-tdt-0.6b-v3'
/** Its name in the window's model list and messages, in every language. */
export const PARAKEET_LABEL = 'Parakeet v3'

const MODEL_ENGINES: Readonly<Record<string, Engine>> = { [PARAKEET_MODEL]: 'parakeet' }

/** The languages Parakeet TDT 0.6B v3 was trained on (ISO 639-1): 25 European ones, not Catalan. */
export const PARAKEET_LANGUAGES: ReadonlySet<string> = new Set([
  'bg', 'cs', 'da', 'de', 'el', 'en', 'es', 'et', 'fi', 'fr', 'hr', 'hu', 'it',
  'lt', 'lv', 'mt', 'nl', 'pl', 'pt', 'ro', 'ru', 'sk', 'sl', 'sv', 'uk',
])

/** The engine of a model name; every name but Parakeet's is a Whisper model. */
export function engineOf(model: string): Engine {
  return Object.prototype.hasOwnProperty.call(MODEL_ENGINES, model) ? MODEL_ENGINES[model] : 'whisper'
}

/** "Whisper" or "Parakeet", as the window names the engines in every language. */
export function engineName(engine: Engine): string {
  return engine === 'parakeet' ? 'Parakeet' : 'Whisper'
}

// The catalogue's English-only Whisper files end in ".en" (tiny.en, small.en).
const ENGLISH_ONLY_SUFFIX = /\.en$/

/** Whether `model` is one of Whisper's English-only files. */
export function isEnglishOnly(model: string): boolean {
  return engineOf(model) === 'whisper' && ENGLISH_ONLY_SUFFIX.test(model)
}

// The families' names as the list shows them; any other is written from its
// name ("large-v4" → "Large v4").
const FAMILY_LABELS: Readonly<Record<string, string>> = {
  'large-v3': 'Large v3',
  'large-v3-turbo': 'Large v3 Turbo',
}

export function familyLabel(family: string): string {
  if (Object.prototype.hasOwnProperty.call(FAMILY_LABELS, family)) return FAMILY_LABELS[family]
  const words = family.split('-').filter((w) => w !== '')
  if (words.length === 0) return family
  words[0] = words[0].charAt(0).toUpperCase() + words[0].slice(1)
  return words.map((w) => (w === 'turbo' ? 'Turbo' : w)).join(' ')
}

/**
 * A model as the window names it: its family's name and the file's variant,
 * "Small", "Small.en", "Large v3 Turbo q5_0"; "Parakeet v3".
 */
export function modelLabel(model: string, family: string = familyOfName(model)): string {
  if (model === PARAKEET_MODEL) return PARAKEET_LABEL
  if (!model.startsWith(family)) return familyLabel(model)
  const variant = model.slice(family.length)
  if (variant.startsWith('.')) return familyLabel(family) + variant
  const words = variant.split('-').filter((w) => w !== '')
  return [familyLabel(family), ...words].join(' ')
}

// A file's family from its name alone (the store says it in the list): the
// name without its quantization and its ".en".
function familyOfName(model: string): string {
  return model.replace(/-q\d+_\d+$/, '').replace(ENGLISH_ONLY_SUFFIX, '')
}

function languageCode(language: string): string {
  return String(language ?? '').trim().toLowerCase()
}

/**
 * Whether `model` recognises speech in `language` (a code as the settings
 * hold it). Automatic ('' or "auto") is always covered: the model chooses.
 */
export function coversLanguage(model: string, language: string): boolean {
  const code = languageCode(language)
  if (code === '' || code === 'auto') return true
  if (isEnglishOnly(model)) return code === 'en'
  return engineOf(model) === 'whisper' || PARAKEET_LANGUAGES.has(code)
}

/** The settings that decide what a recognition can be asked for. */
export interface EngineSettings {
  whisperModel: string
  whisperLanguage: string
  whisperTask: string
  whisperInitialPrompt: string
}

/**
 * The task a recognition is sent with: the stored one with Whisper,
 * "transcribe" with Parakeet (translation is Whisper's). The stored setting
 * itself is left as it is, so that choosing Whisper again brings it back.
 */
export function effectiveTask(settings: Pick<EngineSettings, 'whisperModel' | 'whisperTask'>): string {
  return engineOf(settings.whisperModel) === 'whisper' ? settings.whisperTask : 'transcribe'
}

/** The vocabulary prompt a recognition is sent with: none with Parakeet. */
export function effectivePrompt(
  settings: Pick<EngineSettings, 'whisperModel' | 'whisperInitialPrompt'>,
): string {
  return engineOf(settings.whisperModel) === 'whisper' ? settings.whisperInitialPrompt : ''
}

// The window languages that write language names with a capital inside a
// sentence. The web view's ICU capitalises names standing alone ("Catalán")
// where Node's does not, so the case is set here, not taken from it.
const CAPITALISED_NAMES: ReadonlySet<string> = new Set(['en', 'de'])

/**
 * A language's name as a sentence of the window's language says it
 * ("catalán" in Spanish, "Catalan" in English); the code when none is known.
 */
export function languageName(code: string, locale: string): string {
  let name: string
  try {
    name = new Intl.DisplayNames([locale], { type: 'language' }).of(code) ?? code
  } catch {
    return code
  }
  if (name === code) return code
  const first = name.charAt(0)
  const cased = CAPITALISED_NAMES.has(locale) ? first.toLocaleUpperCase(locale) : first.toLocaleLowerCase(locale)
  return cased + name.slice(1)
}

/**
 * Why a recognition cannot run with these settings, worded for the user, or
 * null when it can: the chosen model does not cover the chosen spoken
 * language (Parakeet and Catalan, an English-only file and any language but
 * English). Shown beside the model choice and
 * at a dictation that is refused for it.
 */
export function recognitionRefusal(
  settings: Pick<EngineSettings, 'whisperModel' | 'whisperLanguage'>,
  t: Translate = tf,
  locale: string = pageLocale(),
): string | null {
  if (coversLanguage(settings.whisperModel, settings.whisperLanguage)) return null
  const language = languageName(languageCode(settings.whisperLanguage), locale)
  if (isEnglishOnly(settings.whisperModel))
    return fillIn(t('model.english_only_language'), { model: modelLabel(settings.whisperModel), language })
  const model =
    settings.whisperModel === PARAKEET_MODEL ? PARAKEET_LABEL : engineName(engineOf(settings.whisperModel))
  return fillIn(t('model.language_not_covered'), { model, language })
}
