// The history of dictations as the page shows it. The native side keeps it
// in a file in the user's data folder (history_* commands); this module holds
// the copy the window renders, sends each delivered text there, applies the
// retention setting, and runs the section's buttons: copy, paste again (the
// normal delivery path, by the current settings) and clear.

import { effectScope, reactive, watch } from 'vue'
import { invoke } from './bridge'
import { tf } from './i18n/texts'
import type { Settings } from './settings'
import type { DeliveredText } from './transcriptionQueue'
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
}

export interface HistoryOptions {
  settings: Pick<Settings, 'historyRetention'>
  /** The dictation flow's delivery of a text, by the current settings. */
  deliverAgain(text: string): Promise<void>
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
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

export function createHistory(options: HistoryOptions): History {
  const { settings } = options
  const view = reactive<HistoryView>({ entries: [], query: '' })
  const scope = effectScope(true)

  function reportError(err: unknown): void {
    options.showToast(tf('dictation.failed', { error: errorText(err) }), 'error')
  }

  /** Every history command answers the whole history; the view follows it. */
  async function call(name: string, args: Record<string, unknown> = {}): Promise<void> {
    try {
      const listing = await invoke<Listing>(name, args)
      view.entries = Array.isArray(listing?.entries) ? listing.entries : []
      if (listing?.movedAside)
        options.showToast(tf('history.damaged', { path: listing.movedAside }), 'error')
    } catch (err) {
      reportError(err)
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

  return {
    view,
    start,
    dispose: () => scope.stop(),
    record,
    copy,
    pasteAgain,
    clear,
  }
}
