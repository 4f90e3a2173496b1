// Where the settings record is kept, and what the window says about it.
// Reading tells three cases apart: a record (used, repaired where a field is
// wrong), nothing stored (a first start: the defaults), and storage that
// could not be read (the page then works with the defaults, or with the
// record the native side read without writing, and never writes: a record it
// could not read stays as it is). Writing is refused with a message when the
// record would pass the storage quota, and a write that fails says so and is
// tried again.
import { reactive } from 'vue'
import { invoke } from './bridge'
import { errorText } from './view-state'

export const SETTINGS_STORAGE_KEY = 'quedra.settings'
/** Where a stored text that was no settings record is put aside before the defaults replace it. */
export const DAMAGED_SETTINGS_KEY = 'quedra.settings.damaged'

/**
 * WebKit's local storage holds up to 5 MiB for the page's origin, counting a
 * text of Latin-1 characters at one byte each and any other at two.
 */
export const STORAGE_QUOTA_BYTES = 5 * 1024 * 1024
/** A write that failed for another reason than its size is tried again after this long. */
export const WRITE_RETRY_MS = 10_000

export interface SettingsStorageView {
  /** Why the stored settings could not be read ('' when they could): nothing is written. */
  unavailable: string
  /** With `unavailable`: the record in use is the stored one, read without writing. */
  readOnly: boolean
  /** Why the last write failed ('' when it did not); the record stays unsaved until a write works. */
  writeError: string
  /** The record's size and the quota when it was refused for its size; null otherwise. */
  tooLarge: { bytes: number; limit: number } | null
  /** The fields whose stored value was wrong and was reset to its default at start. */
  reset: string[]
  /** The stored text was no settings record; it was put aside under DAMAGED_SETTINGS_KEY. */
  damaged: boolean
}

/** What the window shows of the storage; the settings store owns it. */
export const settingsStorage: SettingsStorageView = reactive(nothingToShow())

function nothingToShow(): SettingsStorageView {
  return { unavailable: '', readOnly: false, writeError: '', tooLarge: null, reset: [], damaged: false }
}

export function resetSettingsStorage(state: Partial<SettingsStorageView> = {}): void {
  Object.assign(settingsStorage, nothingToShow(), state)
}

export type StoredText =
  | { kind: 'stored'; text: string }
  | { kind: 'none' }
  | { kind: 'unavailable'; reason: string; text: string | null; locale: string | null }

/** The stored text as local storage gives it; a read that throws is "unavailable". */
export function readStoredText(): StoredText {
  try {
    const text = window.localStorage.getItem(SETTINGS_STORAGE_KEY)
    return text === null ? { kind: 'none' } : { kind: 'stored', text }
  } catch (err) {
    return { kind: 'unavailable', reason: errorText(err), text: null, locale: null }
  }
}

interface NativeStorageState {
  available: boolean
  reason: string
  settings: string | null
  locale: string | null
}

/**
 * As readStoredText, and when nothing is stored, asks the native side
 * whether the storage is on disk at all: on a data folder that cannot take
 * writes the page's storage is kept in memory, and reads nothing, while the
 * user's record is still on disk (the native side reads it without writing).
 */
export async function openStoredText(): Promise<StoredText> {
  const read = readStoredText()
  if (read.kind !== 'none') return read
  try {
    const state = await invoke<NativeStorageState>('storage.state')
    if (state.available) return read
    return { kind: 'unavailable', reason: state.reason, text: state.settings, locale: state.locale }
  } catch {
    return read
  }
}

/** How many bytes of the quota a text takes. */
function quotaBytes(text: string): number {
  // eslint-disable-next-line no-control-regex
  return /[^\u0000-\u00ff]/.test(text) ? text.length * 2 : text.length
}

function isQuotaError(err: unknown): boolean {
  return err instanceof DOMException && (err.name === 'QuotaExceededError' || err.code === 22)
}

/**
 * Writes the record's text, unless the storage could not be read at start.
 * Answers whether it was written; the view says why not.
 */
export function writeStoredText(text: string): boolean {
  if (settingsStorage.unavailable) return false
  let others = 0
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i)
      if (key !== null && key !== SETTINGS_STORAGE_KEY)
        others += quotaBytes(key) + quotaBytes(localStorage.getItem(key) ?? '')
    }
  } catch {
    // Counted as nothing: the write below says whether it fits.
  }
  const bytes = quotaBytes(SETTINGS_STORAGE_KEY) + quotaBytes(text) + others
  if (bytes > STORAGE_QUOTA_BYTES) {
    settingsStorage.tooLarge = { bytes, limit: STORAGE_QUOTA_BYTES }
    return false
  }
  try {
    // The same text again (the record as read at start, say) is not sent:
    // a long list's record is megabytes.
    if (window.localStorage.getItem(SETTINGS_STORAGE_KEY) !== text)
      window.localStorage.setItem(SETTINGS_STORAGE_KEY, text)
  } catch (err) {
    if (isQuotaError(err)) settingsStorage.tooLarge = { bytes, limit: STORAGE_QUOTA_BYTES }
    else settingsStorage.writeError = errorText(err)
    return false
  }
  settingsStorage.tooLarge = null
  settingsStorage.writeError = ''
  return true
}

/** Keeps a stored text that was no settings record, once, before it is replaced. */
export function putAsideDamaged(text: string): void {
  try {
    if (window.localStorage.getItem(DAMAGED_SETTINGS_KEY) === null)
      window.localStorage.setItem(DAMAGED_SETTINGS_KEY, text)
  } catch {
    // The defaults replace it all the same, as a first start would.
  }
}
