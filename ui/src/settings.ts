// The user's settings: one record, kept as JSON under "quedra.settings" in
// the web view's local storage, loaded once at start (checked field by field)
// and written back whole after changes. The native side never reads it; what it needs travels
// as command arguments (the key and the held model's setting are sent by the
// watchers below).
import { reactive, watch, type WatchStopHandle } from 'vue'
import { invoke } from './bridge'
import { repairSettings } from './settingsFields'
import {
  putAsideDamaged,
  readStoredText,
  resetSettingsStorage,
  settingsStorage,
  writeStoredText,
  WRITE_RETRY_MS,
  type StoredText,
} from './settingsStorage'
import type { ReplacementRule } from './text/replacements'

export { SETTINGS_STORAGE_KEY } from './settingsStorage'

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

function defaults(): Settings {
  return { ...DEFAULT_SETTINGS, replacements: [] }
}

export interface LoadedSettings {
  record: Settings
  /**
   * "stored": a record was read; "none": nothing is stored (a first start);
   * "damaged": the stored text was no settings record; "unavailable": the
   * storage could not be read, and the record must not be written over.
   */
  status: 'stored' | 'none' | 'damaged' | 'unavailable'
  /** The fields whose stored value failed its check and took its default. */
  reset: string[]
  /** Why the storage could not be read; '' otherwise. */
  reason: string
  /** The stored text when it was damaged. */
  damagedText?: string
  /** With "unavailable": the record is the stored one, read without writing. */
  readOnly?: boolean
  /** The interface language the native side read for an unavailable storage. */
  locale?: string | null
}

/** The record a stored text gives: the defaults, then each stored member that passes its check. */
export function settingsFromText(text: string | null): Omit<LoadedSettings, 'reason'> {
  if (text === null) return { record: defaults(), status: 'none', reset: [] }
  let stored: unknown
  try {
    stored = JSON.parse(text)
  } catch {
    stored = undefined
  }
  // A bare string or array would otherwise be spread into numbered members.
  if (!isPlainObject(stored)) return { record: defaults(), status: 'damaged', reset: [], damagedText: text }
  return { ...repairSettings(stored, defaults()), status: 'stored' }
}

/** The settings from what storage holds (read or opened: settingsStorage.ts). */
export function settingsFrom(read: StoredText): LoadedSettings {
  if (read.kind === 'none') return { ...settingsFromText(null), reason: '' }
  if (read.kind === 'stored') return { ...settingsFromText(read.text), reason: '' }
  // The record read without writing, when the native side could read one.
  const { record, reset } = settingsFromText(read.text)
  return {
    record,
    reset,
    status: 'unavailable',
    reason: read.reason,
    readOnly: read.text !== null,
    locale: read.locale,
  }
}

/**
 * A fresh record: the defaults overwritten member by member with what storage
 * holds, each member checked against its field (settingsFields.ts; a wrong
 * one keeps its default) and unknown members kept. Never fails: nothing
 * stored, an unreadable storage, text that is not JSON, or JSON that is not
 * an object all give the defaults.
 */
export function loadSettings(): Settings {
  return settingsFrom(readStoredText()).record
}

/** Writes the whole record now (see watchSettings for when); answers whether it was written. */
export function saveSettings(settings: Settings): boolean {
  return writeStoredText(JSON.stringify(settings))
}

/**
 * The observable record that the controls bind to and the flows read, from
 * `loaded` (by default what local storage holds now). The storage view
 * (settingsStorage) starts from how it was read; a damaged stored text is put
 * aside before the defaults replace it.
 */
export function createSettings(loaded: LoadedSettings = settingsFrom(readStoredText())): Settings {
  resetSettingsStorage({
    unavailable: loaded.status === 'unavailable' ? loaded.reason || '?' : '',
    readOnly: loaded.readOnly === true,
    reset: loaded.reset,
    damaged: loaded.status === 'damaged',
  })
  if (loaded.damagedText !== undefined) putAsideDamaged(loaded.damagedText)
  return reactive(loaded.record) as Settings
}

/** Dispatched on the page's window by the native side just before the app quits. */
export const QUIT_EVENT = 'quedra:quit'

/** How long the record waits after a change for the next one before it is written. */
export const SAVE_DELAY_MS = 400

/**
 * Writes the record after changes: the first change after a quiet spell at
 * once (in the script step that made it), a burst of changes (typing, a
 * list being edited) once it has been quiet for SAVE_DELAY_MS. A write
 * that failed for another reason than the record's size is tried again.
 * `flush` writes what waits now (the page being hidden or closed).
 */
export function createSaver(
  settings: Settings,
  { delayMs = SAVE_DELAY_MS, now = Date.now }: { delayMs?: number; now?: () => number } = {},
) {
  let timer: ReturnType<typeof setTimeout> | null = null
  let lastChange = -Infinity
  let dirty = false
  const clear = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }
  const flush = () => {
    clear()
    if (!dirty) return
    if (saveSettings(settings) || settingsStorage.unavailable || settingsStorage.tooLarge) {
      // Written, or not to be written: a too large record waits for the next change.
      dirty = false
      return
    }
    timer = setTimeout(flush, WRITE_RETRY_MS)
  }
  return {
    /** A change: written now after a quiet spell, else once the burst is over. */
    request() {
      dirty = true
      const quiet = now() - lastChange >= delayMs
      lastChange = now()
      if (timer === null && quiet) flush()
      else {
        clear()
        timer = setTimeout(flush, delayMs)
      }
    },
    /** Writes what waits, now (the page being hidden or closed). */
    flush,
    /** Writes now, as a change that starts no burst: the record as loaded at start. */
    write() {
      dirty = true
      flush()
    },
    stop: clear,
  }
}

/**
 * Starts the watchers, each run once now and again after every change of what
 * it reads: the whole record is saved (createSaver says when), `pttKey` and `pttSource` go to the native key listener, and `keepModel`
 * with `whisperModel` to the held model (a new setting or another model frees
 * the one loaded). This is the only place that sends them. Returns the
 * function that stops them.
 */
export function watchSettings(
  settings: Settings,
  options: { saveDelayMs?: number } = {},
): WatchStopHandle {
  const saver = createSaver(settings, { delayMs: options.saveDelayMs })
  // Nothing waits when the window goes: hidden to the tray, the page ends,
  // or the app quits (the native side sends QUIT_EVENT and waits for it).
  const flushWhenHidden = () => {
    if (document.visibilityState === 'hidden') saver.flush()
  }
  document.addEventListener('visibilitychange', flushWhenHidden)
  window.addEventListener('pagehide', saver.flush)
  window.addEventListener(QUIT_EVENT, saver.flush)
  const stops = [
    () => {
      document.removeEventListener('visibilitychange', flushWhenHidden)
      window.removeEventListener('pagehide', saver.flush)
      window.removeEventListener(QUIT_EVENT, saver.flush)
      saver.flush()
      saver.stop()
    },
    watch(settings, (_now, before) => (before === undefined ? saver.write() : saver.request()), {
      // The record's members, and the places of its lists: a rule is
      // replaced when it changes (text/editor.ts), so the texts inside
      // tens of thousands of rules are not walked at every change.
      deep: 2,
      immediate: true,
    }),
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
