// The history of dictations as the page shows it. The native side keeps it
// in a file in the user's data folder (history_* commands); this module holds
// the copy the window renders, sends each delivered text there, applies the
// retention setting, and runs the section's buttons: copy, paste again (the
// normal delivery path, by the current settings) and clear.
//
// A dictation whose recognition failed (no network for the model's download,
// a damaged model, a failed recogniser) is kept too, as an entry that names
// its take file: "Retry" recognises the take again and delivers it as a
// dictation of its own, then the entry goes; "Delete" removes it. The native
// side deletes the take when its entry goes, however it goes (retention,
// "Borrar historial", retry, delete).

import { effectScope, reactive, watch } from 'vue'
import { invoke } from './bridge'
import { tf } from './i18n/texts'
import type { Settings } from './settings'
import type { DeliveredText, FailedTake } from './transcriptionQueue'
import { errorText } from './view-state'
import type { ShowToast } from './view-state'

export interface HistoryEntry {
  /** When it was kept, milliseconds since the Unix epoch. */
  at: number
  text: string
  durationSeconds: number
  model: string
  /** The spoken language asked for; empty when it was detected. */
  language: string
  /** A dictation not recognised: its take file, kept for a retry (no text then). */
  take?: string
  /** Why its recognition failed. */
  error?: string
}

/** Whether the entry is a dictation not recognised, kept for a retry. */
export function isKeptTake(entry: HistoryEntry): entry is HistoryEntry & { take: string } {
  return typeof entry.take === 'string' && entry.take !== ''
}

interface Listing {
  entries: HistoryEntry[]
  movedAside: string | null
}

/** The retention values the setting takes, and how many entries each keeps. */
export const RETENTION_LIMITS: Readonly<Record<string, number>> = Object.freeze({
  off: 0,
  '50': 50,
  '500': 500,
})

/** The number of entries to keep; an unknown setting keeps the default 50. */
export function retentionLimit(value: unknown): number {
  return RETENTION_LIMITS[String(value)] ?? 50
}

/**
 * Whether an entry matches the search: every word of the query appears in
 * its text, ignoring case and accents ("cancion" finds "Canción").
 */
export function matchesSearch(text: string, query: string): boolean {
  const fold = (s: string) =>
    s
      .normalize('NFD')
      .replace(/\p{M}/gu, '')
      .toLocaleLowerCase()
  const haystack = fold(text)
  return fold(query)
    .split(/\s+/)
    .filter((word) => word !== '')
    .every((word) => haystack.includes(word))
}

/** How long the window takes to hide and hand the focus back before a paste again. */
export const FOCUS_RETURN_MS = 400

export interface HistoryView {
  /** Newest first. */
  entries: HistoryEntry[]
  query: string
  /** The kept takes being retried now; their Retry is off meanwhile. */
  retrying: string[]
}

export interface HistoryOptions {
  settings: Pick<Settings, 'historyRetention'>
  /** The dictation flow's delivery of a text, by the current settings. */
  deliverAgain(text: string): Promise<void>
  /**
   * The dictation flow's recognition and delivery of a kept take, by the
   * current settings; rejects with the transcription's error.
   */
  retryTake?(path: string, durationSeconds: number): Promise<void>
  showToast: ShowToast
}

export interface History {
  readonly view: HistoryView
  /** Loads the history and follows the retention setting from now on. */
  start(): Promise<void>
  dispose(): void
  /** Keeps a delivered text (nothing when the history is off). */
  record(entry: DeliveredText): Promise<void>
  copy(entry: HistoryEntry): Promise<void>
  pasteAgain(entry: HistoryEntry): Promise<void>
  clear(): Promise<void>
  /**
   * Keeps the take of a dictation not recognised for a retry; whether it
   * was kept (never when the history is off). Never rejects.
   */
  keepFailed(failed: FailedTake): Promise<boolean>
  /** Recognises a kept take again; once delivered its entry (and take) go. */
  retry(entry: HistoryEntry): Promise<void>
  /** Removes a kept take's entry, and the take with it. */
  remove(entry: HistoryEntry): Promise<void>
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

export function createHistory(options: HistoryOptions): History {
  const { settings } = options
  const view = reactive<HistoryView>({ entries: [], query: '', retrying: [] })
  const scope = effectScope(true)

  function reportError(err: unknown): void {
    options.showToast(tf('dictation.failed', { error: errorText(err) }), 'error')
  }

  /**
   * Every history command answers the whole history; the view follows it.
   * Resolves to the listing, or null when the command failed (reported).
   */
  async function call(name: string, args: Record<string, unknown> = {}): Promise<Listing | null> {
    try {
      const listing = await invoke<Listing>(name, args)
      view.entries = Array.isArray(listing?.entries) ? listing.entries : []
      if (listing?.movedAside)
        options.showToast(tf('history.damaged', { path: listing.movedAside }), 'error')
      return listing
    } catch (err) {
      reportError(err)
      return null
    }
  }

  async function start(): Promise<void> {
    const limit = retentionLimit(settings.historyRetention)
    // Off: a history left from before (or another copy of the app) goes.
    await call(limit === 0 ? 'history_clear' : 'history_set_limit', { limit })
    scope.run(() =>
      watch(
        () => retentionLimit(settings.historyRetention),
        (limit) => void call('history_set_limit', { limit }),
      ),
    )
  }

  async function record(entry: DeliveredText): Promise<void> {
    const limit = retentionLimit(settings.historyRetention)
    if (limit === 0) return
    await call('history_add', { ...entry, limit })
  }

  async function copy(entry: HistoryEntry): Promise<void> {
    try {
      await invoke('copy_to_clipboard', { text: entry.text })
      options.showToast(tf('dictation.copied'))
    } catch (err) {
      options.showToast(tf('dictation.copy_failed', { error: errorText(err) }), 'error')
    }
  }

  async function pasteAgain(entry: HistoryEntry): Promise<void> {
    // The button is in this window, which has the focus: hide it so that the
    // paste lands in the application the user was working in.
    await invoke('window.hide').catch(() => {})
    await sleep(FOCUS_RETURN_MS)
    await options.deliverAgain(entry.text)
  }

  async function clear(): Promise<void> {
    await call('history_clear')
  }

  async function keepFailed(failed: FailedTake): Promise<boolean> {
    const limit = retentionLimit(settings.historyRetention)
    if (limit === 0) return false
    const { path, ...entry } = failed
    const listing = await call('history_add', { ...entry, text: '', take: path, limit })
    return listing !== null
  }

  async function retry(entry: HistoryEntry): Promise<void> {
    if (!isKeptTake(entry) || view.retrying.includes(entry.take) || !options.retryTake) return
    const take = entry.take
    view.retrying.push(take)
    try {
      await options.retryTake(take, entry.durationSeconds)
    } catch (err) {
      // The entry stays, for another try later.
      reportError(err)
      return
    } finally {
      view.retrying.splice(view.retrying.indexOf(take), 1)
    }
    await call('history_remove', { take })
  }

  async function remove(entry: HistoryEntry): Promise<void> {
    if (!isKeptTake(entry)) return
    await call('history_remove', { take: entry.take })
  }

  return {
    view,
    start,
    dispose: () => scope.stop(),
    record,
    copy,
    pasteAgain,
    clear,
    keepFailed,
    retry,
    remove,
  }
}
