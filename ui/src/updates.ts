// The update flow and start at login, driven from the page. The native
// updater checks, downloads, verifies and installs; this module decides when
// and tells the user. The state is reactive for the window to show; nothing
// here touches the DOM.
import { reactive, shallowRef, watch, watchEffect } from 'vue'
import { invoke, listen } from './bridge'
import { tf, type TextKey } from './i18n/texts'
import { UPDATE_CHECK_DELAY_MS, errorText, idleUpdatesView } from './view-state'
import type { ShowToast, UpdatesView } from './view-state'

/**
 * The updater's answer for a copy that the system's package manager keeps:
 * such a copy neither asks the update server nor replaces itself.
 */
export interface PackageManaged {
  packageManaged: true
  package: string
  message: string
}

/** What the update server announced; the page uses only the version. */
export interface UpdateRecord {
  version: string
  notes?: string
  pub_date?: string
  url?: string
  signature?: string
}

/** The settings this module reads. */
export interface UpdateSettings {
  autoUpdate: boolean
  autoLaunch: boolean
}

/** Where the update flow stands and its status line (empty: no line). */
export const updates = reactive<UpdatesView>(idleUpdatesView())

/** What the status line says, as a catalogue text and its values; null: no line. */
const statusLine = shallowRef<{ key: TextKey; values?: Record<string, unknown> } | null>(null)

// The line is worded again when the interface language changes.
watchEffect(
  () => {
    const line = statusLine.value
    updates.updateText = line === null ? '' : tf(line.key, line.values)
  },
  { flush: 'sync' },
)

function say(key: TextKey, values?: Record<string, unknown>): void {
  statusLine.value = { key, values }
}

let packageState: Promise<boolean> | undefined

/**
 * Asks once whether the system's package manager keeps this copy; the window
 * then says that updates come through it, and the automatic check is off.
 * A failing question counts as "not kept".
 */
export function loadPackageState(): Promise<boolean> {
  packageState ??= invoke<{ package: string } | null>('updater.package').then(
    (answer) => (updates.packageManaged = answer !== null && answer !== undefined),
    () => false,
  )
  return packageState
}

let showToast: ShowToast = () => {}

/** The window's toast; the update flow announces through it. */
export function setUpdateToast(toast: ShowToast): void {
  showToast = toast
}

/**
 * Asks the updater for a newer version. manual: started by the button, which
 * is itself the user's go-ahead: a newer version is downloaded and installed
 * at once, and "up to date" and failures are also shown as toasts. The
 * automatic check only offers a newer version (updates.offer) and downloads
 * nothing until the user presses its install button (installOfferedUpdate). After an install
 * the state stays "downloading" (the button stays disabled) until the user
 * restarts the application; the status line says so. A copy the package
 * manager keeps is never checked automatically.
 */
export function checkForUpdates(manual: boolean): Promise<void> {
  if (manual) return checkNow(true)
  return loadPackageState().then((kept) => (kept ? undefined : checkNow(false)))
}

function checkNow(manual: boolean): Promise<void> {
  // The automatic check can fire while one started by hand still runs; the
  // two are kept apart so one download never races another.
  if (!running) running = runCheck(manual).finally(() => (running = undefined))
  return running
}

let running: Promise<void> | undefined

async function runCheck(manual: boolean): Promise<void> {
  updates.updateState = 'checking'
  say('system.status_checking')
  try {
    const update = await invoke<UpdateRecord | PackageManaged | null>('updater.check')
    if (update && 'packageManaged' in update) {
      // The window shows the text in the page's language.
      updates.packageManaged = true
      updates.updateState = 'idle'
      statusLine.value = null
      return
    }
    if (!update) {
      updates.updateState = 'uptodate'
      say('system.up_to_date')
      if (manual) showToast(tf('system.up_to_date_toast'), 'ok')
      return
    }
    const version = update.version
    updates.updateState = 'available'
    say('system.available', { version })
    if (!manual) {
      updates.offer = { version, notes: update.notes ?? '' }
      return
    }
    updates.offer = null
    await install(version)
  } catch (err) {
    failed(err, manual)
  }
}

/**
 * Downloads and installs the version the automatic check offered; the press
 * of its button is the user's confirmation. Does nothing without an offer or
 * while a check or an install runs.
 */
export function installOfferedUpdate(): Promise<void> {
  const offer = updates.offer
  if (!offer || running) return running ?? Promise.resolve()
  updates.offer = null
  running = install(offer.version)
    .catch((err) => failed(err, true))
    .finally(() => (running = undefined))
  return running
}

async function install(version: string): Promise<void> {
  showToast(tf('system.new_version_toast', { version }), 'ok')
  updates.updateState = 'downloading'
  const unlisten = await listen('update_download_started', () => {
    say('system.downloading_version', { version })
  })
  try {
    await invoke('updater.download_and_install')
  } finally {
    unlisten()
  }
  say('system.installed', { version })
  showToast(tf('system.installed_toast'), 'ok')
}

/** A failed check, download or install; toasts only for the user's own requests. */
function failed(err: unknown, manual: boolean): void {
  const error = errorText(err)
  updates.updateState = 'error'
  say('system.check_error', { error })
  if (manual) showToast(tf('system.check_failed_toast', { error }), 'error')
  console.warn('[updater] check falló:', error)
}

// Runs one after another, so that quick changes of the setting end in the
// state of the last one.
let autostartQueue: Promise<void> = Promise.resolve()

/**
 * Brings start at login in line with wanted. The setting is the master: the
 * system's state is never copied back. When wanted, enable runs also over an
 * existing entry: the native side rewrites one that starts another program
 * (an AppImage's former mount, a moved executable) and leaves a current one
 * alone. Failures are ignored.
 */
export function syncAutostart(wanted: boolean): Promise<void> {
  autostartQueue = autostartQueue.then(async () => {
    try {
      const enabled = await invoke<boolean>('autostart.is_enabled')
      if (wanted) await invoke('autostart.enable')
      else if (enabled) await invoke('autostart.disable')
    } catch {
      // Nothing is shown and the setting keeps its value.
    }
  })
  return autostartQueue
}

/** Resolves once every start-at-login change asked for so far is done. */
export function autostartSettled(): Promise<void> {
  return autostartQueue
}

/**
 * The start-up steps of both flows: reads autoUpdate now, and only now, to
 * schedule the automatic check 3 s later; brings start at login in line with
 * autoLaunch now and after every change of it. Returns the function that
 * cancels a check not yet started and stops following autoLaunch.
 */
export function startUpdateFlows(settings: UpdateSettings): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined
  if (settings.autoUpdate) {
    timer = setTimeout(() => void checkForUpdates(false), UPDATE_CHECK_DELAY_MS)
  }
  const stopFollowing = watch(() => settings.autoLaunch, (wanted) => void syncAutostart(wanted), {
    immediate: true,
  })
  return () => {
    clearTimeout(timer)
    stopFollowing()
  }
}
