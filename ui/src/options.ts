// The window's fixed Spanish texts: the options of the four drop-down lists
// and the few labels that are not in the language catalogues. They read the
// same whatever the interface language. The model sizes in the hints are not
// texts of the page: they come from the native model store (modelSizes.ts).

export interface SelectOption {
  value: string
  label: string
  hint?: string
}

/** The models the page offers, with what their hints say besides the size. */
const MODELS: ReadonlyArray<{ value: string; label: string; before?: string }> = [
  { value: 'tiny', label: 'Tiny', before: 'Más rápido' },
  { value: 'base', label: 'Base' },
  { value: 'small', label: 'Small' },
  { value: 'medium', label: 'Medium', before: 'Recomendado' },
  { value: 'large-v3', label: 'Large v3', before: 'Máxima calidad' },
]

export const MODEL_NAMES: readonly string[] = MODELS.map((m) => m.value)

/**
 * The model list, each hint with the model's download size as the model
 * store gives it (`sizeText`); a size not known yet is left out.
 */
export function modelOptions(sizeText: (model: string) => string | null): SelectOption[] {
  return MODELS.map(({ value, label, before }) => {
    const parts = [before, sizeText(value), 'descarga al 1er uso'].filter((p) => p != null)
    return { value, label, hint: parts.join(' · ') }
  })
}

export const SPOKEN_LANGUAGE_OPTIONS: readonly SelectOption[] = [
  { value: '', label: 'Auto-detectar', hint: 'Whisper decide según el audio' },
  { value: 'es', label: 'Español' },
  { value: 'ca', label: 'Català' },
  { value: 'en', label: 'English' },
  { value: 'fr', label: 'Français' },
  { value: 'de', label: 'Deutsch' },
  { value: 'it', label: 'Italiano' },
  { value: 'pt', label: 'Português' },
]

export const OUTPUT_OPTIONS: readonly SelectOption[] = [
  { value: 'transcribe', label: 'Transcribir', hint: 'Texto en el mismo idioma' },
  { value: 'translate', label: 'Traducir → Inglés', hint: 'Limitación de Whisper' },
]

export const PTT_KEY_OPTIONS: readonly SelectOption[] = [
  { value: 'KEY_RIGHTCTRL', label: 'Ctrl Derecho' },
  { value: 'KEY_RIGHTALT', label: 'Alt Derecho' },
  { value: 'KEY_RIGHTSHIFT', label: 'Shift Derecho' },
  { value: 'KEY_RIGHTMETA', label: '⊞ Win Derecho' },
  { value: 'KEY_CAPSLOCK', label: 'Caps Lock' },
  { value: 'KEY_F12', label: 'F12' },
  { value: 'KEY_INSERT', label: 'Insert' },
  { value: 'KEY_PAUSE', label: 'Pausa' },
]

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
export const SELECT_PLACEHOLDER = 'Selecciona...'
export const COPY_BUTTON = { label: '📋 Copiar', tooltip: 'Copiar al portapapeles' }
export const CLEAR_BUTTON = { label: '🗑 Limpiar', tooltip: 'Limpiar área' }

/** The key chip's text: the option's label, or the raw key name when unlisted. */
export function pttKeyLabel(keyName: string): string {
  return PTT_KEY_OPTIONS.find((o) => o.value === keyName)?.label ?? keyName
}
