// What each stored setting may hold. A record read from storage is checked
// member by member against this table: a value of the wrong type, or outside
// its field's values, takes its default (one wrongly typed vocabulary once
// failed every dictation in the recogniser's argument check), the rest is
// kept, and the window names what was reset. Members this version does not
// know are kept as they are.
import type { TextKey } from './i18n'
import type { Settings } from './settings'
import { readRules } from './text/replacements'

type Check = (value: unknown) => boolean

const isString: Check = (value) => typeof value === 'string'
const isBoolean: Check = (value) => typeof value === 'boolean'
const oneOf =
  (...values: string[]): Check =>
  (value) =>
    typeof value === 'string' && values.includes(value)
const matches =
  (form: RegExp): Check =>
  (value) =>
    typeof value === 'string' && form.test(value)

export interface FieldRule {
  check: Check
  /** The window's label of the setting; none: the field's own name is shown. */
  label?: TextKey
}

/**
 * One row per field of the record. Where a field's values are open (a model
 * name, a language code, a key name), the form is checked, not the list: a
 * model or key this version does not list is shown as "Selecciona..." and
 * stays the user's to change.
 */
export const FIELD_RULES: Readonly<Record<Exclude<keyof Settings, number>, FieldRule>> = {
  whisperBin: { check: isString },
  modelPath: { check: isString },
  // A name the model store can turn into a file name ("tiny", "large-v3").
  whisperModel: { check: matches(/^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$/), label: 'model.quality' },
  // '' is automatic detection; else a recogniser's language code ("es", "yue").
  whisperLanguage: { check: matches(/^(|auto|[a-z]{2,3})$/), label: 'model.language' },
  whisperTask: { check: oneOf('transcribe', 'translate'), label: 'model.output' },
  whisperVad: { check: isBoolean, label: 'model.vad' },
  whisperInitialPrompt: { check: isString, label: 'vocabulary.section' },
  autoPrefix: { check: isString, label: 'autotext.prefix_label' },
  autoSuffix: { check: isString, label: 'autotext.suffix_label' },
  pttKey: { check: matches(/^KEY_[A-Z0-9_]{1,32}$/), label: 'behavior.ptt_key' },
  copyClipboard: { check: isBoolean, label: 'behavior.clipboard' },
  autotype: { check: isBoolean, label: 'behavior.autotype' },
  typewriter: { check: isBoolean, label: 'behavior.typewriter' },
  pasteShortcut: {
    check: oneOf('auto', 'ctrl_v', 'ctrl_shift_v', 'shift_insert'),
    label: 'behavior.paste_shortcut',
  },
  showStatusTags: { check: isBoolean, label: 'behavior.show_status_tags' },
  autoLaunch: { check: isBoolean, label: 'system.autolaunch' },
  autoUpdate: { check: isBoolean, label: 'system.autoupdate' },
  historyRetention: { check: oneOf('off', '50', '500'), label: 'history.retention' },
  audioDevice: { check: isString, label: 'microphone.label' },
  keepModel: { check: oneOf('off', '5m', '30m', 'always'), label: 'model.keep' },
  whisperWindow: { check: oneOf('fitted', 'full'), label: 'model.window' },
  pttSource: {
    check: oneOf('auto', 'xinput2', 'evdev', 'portal', 'binding'),
    label: 'behavior.ptt_source',
  },
  pttMode: { check: oneOf('hold', 'toggle'), label: 'behavior.ptt_mode' },
  spokenPunctuation: { check: isBoolean, label: 'text.spoken_punctuation' },
  removeFillers: { check: isBoolean, label: 'text.fillers' },
  // A list of {heard, written} texts; a damaged rule alone is dropped.
  replacements: { check: Array.isArray, label: 'replacements.section' },
}

export interface Repaired {
  record: Settings
  /** The fields whose stored value was replaced, in the record's order. */
  reset: string[]
}

/**
 * The defaults overwritten by every stored member that passes its field's
 * check, and by every member this version does not know.
 */
export function repairSettings(stored: Record<string, unknown>, defaults: Settings): Repaired {
  const record: Settings = { ...defaults, ...stored }
  const reset: string[] = []
  for (const [field, rule] of Object.entries(FIELD_RULES)) {
    if (!(field in stored)) continue
    if (!rule.check(stored[field])) {
      record[field] = defaults[field]
      reset.push(field)
    }
  }
  const rules = readRules(record.replacements)
  if (Array.isArray(stored.replacements) && rules.length !== stored.replacements.length)
    reset.push('replacements')
  record.replacements = rules
  return { record, reset }
}
