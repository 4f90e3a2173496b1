// The system check as the page shows it: the native `system_check` report
// (one row per check, findings and fix hints as codes the catalogues word),
// the microphone's level while it is measured, and the start banner that
// leads to the section when a failure stops every dictation.

import { reactive, readonly } from 'vue'
import { invoke, listen } from './bridge'
import type { Unlisten } from './bridge'
import type { Settings } from './settings'
import { errorText } from './view-state'

export type CheckLevel = 'ok' | 'warning' | 'error'

export interface CheckFinding {
  level: CheckLevel
  code: string
  values: Record<string, unknown>
}

export interface CheckHint {
  code: string
  /** Commands to copy into a terminal. */
  commands: string[]
  values: Record<string, unknown>
}

export interface CheckRow {
  check: 'keyboards' | 'microphone' | 'model' | 'delivery' | 'desktop'
  status: CheckLevel
  findings: CheckFinding[]
  hints: CheckHint[]
  stopsDictation: boolean
}

export interface CheckReport {
  rows: CheckRow[]
  stopsDictation: boolean
}

export interface SystemCheckView {
  running: boolean
  rows: CheckRow[]
  /** Why the check itself could not run; empty otherwise. */
  error: string
  /** The microphone's level (0 to 1) while it is measured; null otherwise. */
  micLevel: number | null
  /** The start banner: shown when the check at start found dictation stopped. */
  bannerVisible: boolean
}

export type CheckSettings = Pick<
  Settings,
  'audioDevice' | 'whisperModel' | 'whisperLanguage' | 'autotype' | 'copyClipboard' | 'autoLaunch'
>

export interface SystemCheck {
  readonly view: Readonly<SystemCheckView>
  /**
   * Subscribes to the level event, waits for `ready` (start at login brought
   * in line, so that the check sees the entry the setting asks for), then
   * runs the check once; the banner shows when it found dictation stopped.
   */
  start(ready?: Promise<void>): Promise<void>
  /** Runs the check again (the section's button). A run in flight is not doubled. */
  run(): Promise<void>
  dismissBanner(): void
  dispose(): void
}

/** The event the native side sends with the level during the test capture. */
export const LEVEL_EVENT = 'system_check_level'

function argsOf(settings: CheckSettings): Record<string, unknown> {
  const args: Record<string, unknown> = {
    model: settings.whisperModel,
    // The model row says when the model cannot recognise it.
    language: settings.whisperLanguage,
    autotype: settings.autotype,
    copyClipboard: settings.copyClipboard,
    autoLaunch: settings.autoLaunch,
  }
  if (settings.audioDevice) args.device = settings.audioDevice
  return args
}

export function createSystemCheck(settings: CheckSettings): SystemCheck {
  const view = reactive<SystemCheckView>({
    running: false,
    rows: [],
    error: '',
    micLevel: null,
    bannerVisible: false,
  })
  let unlisten: Unlisten | null = null
  let disposed = false
  let inFlight: Promise<CheckReport | null> | null = null

  function check(): Promise<CheckReport | null> {
    if (inFlight) return inFlight
    view.running = true
    view.micLevel = 0
    inFlight = invoke<CheckReport>('system_check', argsOf(settings))
      .then(
        (report) => {
          view.rows = report.rows
          view.error = ''
          // A run that finds dictation possible again takes the banner away.
          if (!report.stopsDictation) view.bannerVisible = false
          return report
        },
        (err: unknown) => {
          view.error = errorText(err)
          return null
        },
      )
      .finally(() => {
        view.running = false
        view.micLevel = null
        inFlight = null
      })
    return inFlight
  }

  return {
    view: readonly(view) as Readonly<SystemCheckView>,
    async start(ready = Promise.resolve()) {
      const stop = await listen<number>(LEVEL_EVENT, (event) => {
        if (view.running && typeof event.payload === 'number') view.micLevel = event.payload
      })
      if (disposed) {
        stop()
        return
      }
      unlisten = stop
      await ready
      const report = await check()
      if (report?.stopsDictation) view.bannerVisible = true
    },
    async run() {
      await check()
    },
    dismissBanner() {
      view.bannerVisible = false
    },
    dispose() {
      disposed = true
      unlisten?.()
      unlisten = null
    },
  }
}
