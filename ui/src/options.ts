// The window's fixed Spanish texts: the options of the four drop-down lists
// and the few labels that are not in the language catalogues. They read the
// same whatever the interface language.

export interface SelectOption {
  value: string
  label: string
  hint?: string
}

export const MODEL_OPTIONS: readonly SelectOption[] = [
  { value: 'tiny', label: 'Tiny', hint: 'Más rápido · 39 MB · descarga al 1er uso' },
  { value: 'base', label: 'Base', hint: '74 MB · descarga al 1er uso' },
  { value: 'small', label: 'Small', hint: '244 MB · descarga al 1er uso' },
  { value: 'medium', label: 'Medium', hint: 'Recomendado · 1.5 GB · descarga al 1er uso' },
  { value: 'large-v3', label: 'Large v3', hint: 'Máxima calidad · 3 GB · descarga al 1er uso' },
]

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

export const PRODUCT_NAME = 'Quedra'
export const SELECT_PLACEHOLDER = 'Selecciona...'
export const COPY_BUTTON = { label: '📋 Copiar', tooltip: 'Copiar al portapapeles' }
export const CLEAR_BUTTON = { label: '🗑 Limpiar', tooltip: 'Limpiar área' }

/** The key chip's text: the option's label, or the raw key name when unlisted. */
export function pttKeyLabel(keyName: string): string {
  return PTT_KEY_OPTIONS.find((o) => o.value === keyName)?.label ?? keyName
}
