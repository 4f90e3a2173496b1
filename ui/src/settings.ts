// The user's settings: one record, kept as JSON under "quedra.settings" in
// the web view's local storage, loaded once at start and written back whole
// after every change. The native side never reads it; what it needs travels
// as command arguments (the key and the held model's setting are sent by the
// watchers below).
import { reactive, watch, type WatchStopHandle } from 'vue'
import { invoke } from './bridge'
import { readRules, type ReplacementRule } from './text/replacements'

export const SETTINGS_STORAGE_KEY = 'quedra.settings'

export interface Settings {
  whisperBin: string
  modelPath: string
  whisperModel: string
  whisperLanguage: string
  whisperTask: string
  whisperVad: boolean
  whisperInitialPrompt: string
  autoPrefix: string
  autoSuffix: string
  pttKey: string
  copyClipboard: boolean
  autotype: boolean
  typewriter: boolean
  /** The paste chord: "auto" (by the focused application), "ctrl_v", "ctrl_shift_v", "shift_insert". */
  pasteShortcut: string
  showStatusTags: boolean
  autoLaunch: boolean
  autoUpdate: boolean
  /** How many dictations the history keeps: "off", "50" or "500". */
  historyRetention: string
  /** The capture device's ALSA name; '' is the system default. */
  audioDevice: string
  /** How long the loaded model stays after a dictation: "off", "5m", "30m" or "always". */
  keepModel: string
  /** How much audio recognition looks at: "fitted" (the take's length) or "full" (30 s). */
  whisperWindow: string
  /** Where the key comes from: "auto", "xinput2" (the X server), "evdev" (/dev/input), "portal" (the desktop's shortcut) or "binding" (a compositor binding). */
  pttSource: string
  /** "hold": the key is held while speaking; "toggle": one press starts, the next ends. */
  pttMode: string
  /** Spoken commands ("coma", "punto y aparte") write punctuation. */
  spokenPunctuation: boolean
  /** Hesitations ("eh", "em") are taken out of the text. */
  removeFillers: boolean
  /** "Si oye" → "Escribe" pairs in the user's order (at one place the longest phrase wins). */
  replacements: ReplacementRule[]
  /** Members a stored record carried that this version does not know. */
  [unknown: string]: unknown
}

/** The fields in the order they are written to storage. A record stored
 * before a field existed reads as its default. */
export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  whisperBin: '',
  modelPath: '',
  whisperModel: 'small',
  whisperLanguage: 'es',
  whisperTask: 'transcribe',
  whisperVad: false,
  whisperInitialPrompt: '',
  autoPrefix: '',
  autoSuffix: '',
  pttKey: 'KEY_RIGHTCTRL',
  copyClipboard: true,
  autotype: true,
  typewriter: false,
  pasteShortcut: 'auto',
  showStatusTags: true,
  autoLaunch: true,
  autoUpdate: true,
  historyRetention: '50',
  audioDevice: '',
  keepModel: '5m',
  whisperWindow: 'fitted',
  pttSource: 'auto',
  pttMode: 'hold',
  spokenPunctuation: false,
  removeFillers: false,
  replacements: Object.freeze([]) as unknown as ReplacementRule[],
})

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/**
 * A fresh record: the defaults overwritten member by member with what storage
 * holds. Values are taken as they are (no type or range checks, but for the
 * replacement rules: see readRules) and unknown members are kept. Never
 * fails: nothing stored, an unreadable storage, text that is not JSON, or
 * JSON that is not an object all give the defaults.
 */
export function loadSettings(): Settings {
  try {
    const text = window.localStorage.getItem(SETTINGS_STORAGE_KEY)
    if (text === null) return defaults()
    const stored: unknown = JSON.parse(text)
    // A bare string or array would otherwise be spread into numbered members.
    if (!isPlainObject(stored)) return defaults()
    const record: Settings = { ...DEFAULT_SETTINGS, ...stored }
    // The only member that is not a plain value: a list of its own, of
    // well-formed rules (the editor and the stage rely on their shape).
    record.replacements = readRules(record.replacements)
    return record
  } catch {
    return defaults()
  }
}

function defaults(): Settings {
  return { ...DEFAULT_SETTINGS, replacements: [] }
}

/** Writes the whole record; a failing write is not reported. */
export function saveSettings(settings: Settings): void {
  try {
    window.localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(settings))
  } catch {
    // Storage full or unavailable: the page keeps working with what it has.
  }
}

/** The observable record that the controls bind to and the flows read. */
export function createSettings(): Settings {
  return reactive(loadSettings()) as Settings
}

/**
 * Starts the watchers, each run once now and again after every change of what
 * it reads: the whole record is saved (changes made in one script step are
 * written once), `pttKey` and `pttSource` go to the native key listener, and `keepModel`
 * with `whisperModel` to the held model (a new setting or another model frees
 * the one loaded). This is the only place that sends them. Returns the
 * function that stops them.
 */
export function watchSettings(settings: Settings): WatchStopHandle {
  const stops = [
    watch(settings, () => saveSettings(settings), { deep: true, immediate: true }),
    watch(
      () => settings.pttKey,
      (keyName) => {
        invoke('update_ptt_key', { keyName }).catch(() => {})
      },
      { immediate: true },
    ),
    watch(
      () => settings.pttSource,
      (source) => {
        invoke('set_key_source', { source }).catch(() => {})
      },
      { immediate: true },
    ),
    watch(
      () => [settings.keepModel, settings.whisperModel],
      ([keep, model]) => {
        invoke('set_model_keep', { keep, model }).catch(() => {})
      },
      { immediate: true },
    ),
  ]
  return () => stops.forEach((stop) => stop())
}
