// The options of the window's drop-down lists and the few labels that go with
// them, worded through the catalogue lookup they are given (a component's `t`,
// or `tf` outside components), so they follow the interface language. The
// stored values never change with the language. The model sizes in the hints
// are not texts of the page: they come from the native model store
// (modelSizes.ts). Language names are each language's own name, and key
// chords read the same everywhere.
import { PARAKEET_LABEL, PARAKEET_MODEL } from './engines'
import { tf, type Translate } from './i18n/texts'

export interface SelectOption {
  value: string
  label: string
  hint?: string
}

/** The models the page offers, in the list's order: Whisper's, then Parakeet's. */
export const MODEL_NAMES: readonly string[] = [
  'tiny',
  'base',
  'small',
  'medium',
  'large-v3',
  PARAKEET_MODEL,
]

const MODEL_LABELS: Readonly<Record<string, string>> = {
  tiny: 'Tiny',
  base: 'Base',
  small: 'Small',
  medium: 'Medium',
  'large-v3': 'Large v3',
  [PARAKEET_MODEL]: PARAKEET_LABEL,
}

/** What a model's hint says before its size, if anything. */
function modelNote(model: string, t: Translate): string | undefined {
  if (model === 'tiny') return t('options.model_fastest')
  if (model === 'medium') return t('options.model_recommended')
  if (model === 'large-v3') return t('options.model_best')
  if (model === PARAKEET_MODEL) return t('options.model_parakeet_languages')
  return undefined
}

/**
 * The model list, each hint with the model's download size as the model
 * store gives it (`sizeText`); a size not known yet is left out.
 */
export function modelOptions(
  sizeText: (model: string) => string | null,
  t: Translate = tf,
): SelectOption[] {
  return MODEL_NAMES.map((value) => {
    const parts = [modelNote(value, t), sizeText(value), t('options.model_first_use')]
    return { value, label: MODEL_LABELS[value], hint: parts.filter((p) => p != null).join(' · ') }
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
