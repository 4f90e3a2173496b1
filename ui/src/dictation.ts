// The dictation controller: turns the push-to-talk key's presses and releases
// into recordings, transcribes them one at a time in the order they ended,
// delivers each text by the user's settings, and reports progress in the box,
// the status flags (status bar and tray), notifications, toasts and the model
// download banner. It owns no DOM: the window renders `state` and `toast` and
// calls the operations below.
//
// Wiring (the page's start-up, once its settings and language are ready):
//
//   const dictation = createDictation(settings, { toast, checkForUpdatesSilently, syncAutoLaunch })
//   await dictation.start()      // subscribes, sends the key and the tray state
//   ...
//   dictation.dispose()          // page tear-down
//
// `settings` is the page's reactive settings record; the controller reads it
// at the moment of use, so a change applies to the next dictation.

import { computed, effectScope, reactive, readonly, toRefs, watch } from 'vue'
import type { ComputedRef, DeepReadonly } from 'vue'
import { invoke, listen } from './bridge'
import type { Unlisten } from './bridge'
import { deliverText } from './delivery'
import {
  TEXT,
  estimateSeconds,
  recordingSeconds,
  textOf,
  transcribingExpiryMs,
  transcribingText,
} from './dictationTexts'
import { createDownloadBanner } from './downloadBanner'
import type { DownloadBanner } from './downloadBanner'
import type { Settings } from './settings'
import { createToast } from './toast'
import type { Toast, ToastState, ToastStyle } from './toast'

/** The fields of the settings record that the dictation flow reads. */
export type DictationSettings = Pick<
  Settings,
  | 'whisperModel'
  | 'whisperLanguage'
  | 'whisperTask'
  | 'whisperInitialPrompt'
  | 'autoPrefix'
  | 'autoSuffix'
  | 'pttKey'
  | 'copyClipboard'
  | 'autotype'
  | 'typewriter'
  | 'showStatusTags'
  | 'autoUpdate'
>

export interface DictationOptions {
  /** The window's toast, when other flows share it; a private one otherwise. */
  toast?: Toast
  /** The silent update check, run 3 s after start when `autoUpdate` is on. */
  checkForUpdatesSilently?: () => unknown
  /** Brings start at login in line with its setting; the last start-up step. */
  syncAutoLaunch?: () => unknown
}

export type TrayState = 'recording' | 'transcribing' | 'idle'

export interface DictationState {
  /** A push-to-talk recording runs (set when its start is requested). */
  recording: boolean
  /** A transcription command runs. */
  transcribing: boolean
  /** The text is being pasted or typed at the cursor. */
  delivering: boolean
  /** The five-second test recording (and its transcription) runs. */
  testRecording: boolean
  /** What the last-transcription box shows. */
  lastText: string
  /** The last non-empty delivered text: what the copy button copies. */
  lastTranscription: string
  /** Whole seconds of the most recent recording (0 after clearing). */
  lastDurationSeconds: number
  banner: DownloadBanner
}

/** Everything the window renders in one object: flags, box, toast and banner. */
export type DictationView = DictationState & { toast: ToastState }

export interface Dictation {
  readonly state: DeepReadonly<DictationState>
  readonly toast: Readonly<ToastState>
  /** `state` and `toast` together, for the window's components. */
  readonly view: DeepReadonly<DictationView>
  /** "recording", else "transcribing" while transcribing or delivering, else "idle". */
  readonly trayState: ComputedRef<TrayState>
  /** Start-up: subscriptions, key, tray state, update check, start at login, in order. */
  start(): Promise<void>
  /** Ends the subscriptions and the timers of the controller. */
  dispose(): void
  onPttPress(): void
  /** Resolves when the dictation has been delivered or has failed (never rejects). */
  onPttRelease(): Promise<void>
  /** Queues a finished recording; rejects with the error of its transcription. */
  enqueueTranscription(path: string): Promise<void>
  transcribeAndDeliver(path: string): Promise<void>
  joinAutoText(text: string): string
  runTestRecording(): Promise<void>
  copyLastTranscription(): Promise<void>
  clearLastTranscription(): void
  showToast(text: string, style?: ToastStyle): void
  notifyStatus(body: string, expireMs: number): void
}

export type { DownloadBanner, DownloadProgress } from './downloadBanner'
export const START_DELAY_MS = 150
export const LISTENING_EXPIRY_MS = 60000
export const UPDATE_CHECK_DELAY_MS = 3000
export const TEST_RECORDING_SECONDS = 5

/** One push-to-talk recording; `started` tells whether its recorder came up. */
interface Take {
  started: Promise<boolean>
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err)
}

function ignore(): void {}

export function createDictation(
  settings: DictationSettings,
  options: DictationOptions = {},
): Dictation {
  const toast = options.toast ?? createToast()
  const ownsToast = options.toast === undefined
  const banner = createDownloadBanner((text) => toast.show(text))
  const state = reactive<DictationState>({
    recording: false,
    transcribing: false,
    delivering: false,
    testRecording: false,
    lastText: '',
    lastTranscription: '',
    lastDurationSeconds: 0,
    banner: banner.state,
  })

  let pressedAt: number | null = null
  let startTimer: ReturnType<typeof setTimeout> | null = null
  let recordingStartedAt: number | null = null
  let currentTake: Take | null = null
  // Recorder commands go out one after the other: a stop always follows the
  // answer of the start it belongs to, and the next start follows that stop,
  // so it never deletes a file that the previous recorder is still closing.
  let recorderTail: Promise<unknown> = Promise.resolve()
  let transcriptionQueue: Promise<void> = Promise.resolve()
  let updateTimer: ReturnType<typeof setTimeout> | null = null
  let started = false
  let disposed = false
  const subscriptions: Unlisten[] = []

  const scope = effectScope(true)
  const trayState = scope.run(() =>
    computed<TrayState>(() => {
      if (state.recording) return 'recording'
      if (state.transcribing || state.delivering) return 'transcribing'
      return 'idle'
    }),
  ) as ComputedRef<TrayState>

  function showToast(text: string, style: ToastStyle = 'ok'): void {
    toast.show(text, style)
  }

  function notifyStatus(body: string, expireMs: number): void {
    if (!settings.showStatusTags) return
    invoke('notify', { title: TEXT.notificationTitle, body, expireMs }).catch(ignore)
  }

  function onRecorder<T>(command: () => Promise<T>): Promise<T> {
    const result = recorderTail.then(command)
    recorderTail = result.then(ignore, ignore)
    return result
  }

  function onPttPress(): void {
    if (state.recording) return
    pressedAt = Date.now()
    if (startTimer !== null) clearTimeout(startTimer)
    startTimer = setTimeout(beginRecording, START_DELAY_MS)
  }

  function beginRecording(): void {
    startTimer = null
    if (pressedAt === null) return
    state.recording = true
    recordingStartedAt = Date.now()
    state.lastText = TEXT.listening
    notifyStatus(TEXT.listening, LISTENING_EXPIRY_MS)
    const take: Take = { started: Promise.resolve(false) }
    take.started = onRecorder(() => invoke<string>('start_recording_continuous')).then(
      () => true,
      (err: unknown) => {
        if (currentTake === take) {
          currentTake = null
          state.recording = false
          recordingStartedAt = null
        }
        state.lastText = TEXT.startFailed + errorText(err)
        return false
      },
    )
    currentTake = take
  }

  async function onPttRelease(): Promise<void> {
    const wasPressed = pressedAt !== null
    pressedAt = null
    if (startTimer !== null) {
      clearTimeout(startTimer)
      startTimer = null
    }
    if (!wasPressed || !state.recording) return
    state.recording = false
    if (recordingStartedAt !== null) {
      state.lastDurationSeconds = recordingSeconds(Date.now() - recordingStartedAt)
      recordingStartedAt = null
    }
    const take = currentTake
    currentTake = null
    try {
      // A start still in flight is waited for; if it failed there is nothing
      // to stop, and its error is already in the box.
      const path = await onRecorder(async () =>
        take !== null && !(await take.started) ? null : invoke<string>('stop_recording'),
      )
      if (path === null) return
      await enqueueTranscription(path)
    } catch (err) {
      state.lastText = TEXT.stopFailed + errorText(err)
    }
  }

  async function enqueueTranscription(path: string): Promise<void> {
    const previous = transcriptionQueue
    let complete: () => void = ignore
    transcriptionQueue = new Promise<void>((resolve) => (complete = resolve))
    await previous
    try {
      await transcribeAndDeliver(path)
    } finally {
      complete()
    }
  }

  async function transcribeAndDeliver(path: string): Promise<void> {
    const model = settings.whisperModel
    const duration = state.lastDurationSeconds
    const estimate = estimateSeconds(duration, model)
    state.transcribing = true
    let progress: string = TEXT.transcribing
    if (duration > 0) {
      progress = transcribingText(duration, estimate)
      state.lastText = progress + '...'
    } else {
      state.lastText = progress
    }
    notifyStatus(progress, transcribingExpiryMs(estimate))
    let answer: unknown
    try {
      answer = await invoke<string>('transcribe_local', {
        audioPath: path,
        model,
        language: settings.whisperLanguage,
        task: settings.whisperTask,
        initialPrompt: settings.whisperInitialPrompt,
      })
    } catch (err) {
      // A download that the transcription started has ended with it.
      banner.hide()
      throw err
    } finally {
      state.transcribing = false
    }
    const text = joinAutoText(textOf(answer).trim())
    if (text === '') {
      state.lastText = TEXT.nothingHeard
      return
    }
    state.lastText = text
    state.lastTranscription = text
    await deliverText(text, settings, state, showToast)
  }

  function joinAutoText(text: string): string {
    const prefix = textOf(settings.autoPrefix)
    const suffix = textOf(settings.autoSuffix)
    if (prefix === '' && suffix === '') return text
    return (prefix === '' ? '' : prefix + ' ') + text + (suffix === '' ? '' : ' ' + suffix)
  }

  async function runTestRecording(): Promise<void> {
    if (state.testRecording) return
    state.testRecording = true
    state.lastDurationSeconds = TEST_RECORDING_SECONDS
    state.lastText = TEXT.testRecording
    try {
      const path = await invoke<string>('start_recording', { seconds: TEST_RECORDING_SECONDS })
      await enqueueTranscription(path)
    } catch (err) {
      state.lastText = TEXT.failed + errorText(err)
    } finally {
      state.testRecording = false
    }
  }

  async function copyLastTranscription(): Promise<void> {
    const text = state.lastTranscription
    if (text === '') return
    try {
      await invoke('copy_to_clipboard', { text })
      showToast(TEXT.copied)
    } catch (err) {
      showToast(TEXT.copyFailed + errorText(err), 'error')
    }
  }

  function clearLastTranscription(): void {
    state.lastText = ''
    state.lastTranscription = ''
    state.lastDurationSeconds = 0
  }

  async function subscribe(name: string, handler: (payload: unknown) => void): Promise<void> {
    const unlisten = await listen(name, (event) => handler(event.payload))
    if (disposed) unlisten()
    else subscriptions.push(unlisten)
  }

  async function start(): Promise<void> {
    if (started || disposed) return
    started = true
    await subscribe('ptt-press', () => onPttPress())
    await subscribe('ptt-release', () => void onPttRelease())
    await subscribe('model_download_started', banner.onStarted)
    await subscribe('model_download_finished', banner.onFinished)
    await subscribe('model_download_progress', banner.onProgress)
    if (disposed) return
    const keySent = invoke('update_ptt_key', { keyName: settings.pttKey }).catch(ignore)
    // The tray follows the flags from now on, without waiting for the key's answer.
    scope.run(() =>
      watch(trayState, (tray) => void invoke('set_tray_state', { state: tray }).catch(ignore), {
        immediate: true,
      }),
    )
    await keySent
    if (disposed) return
    const checkForUpdates = options.checkForUpdatesSilently
    if (settings.autoUpdate && checkForUpdates) {
      updateTimer = setTimeout(() => {
        updateTimer = null
        checkForUpdates()
      }, UPDATE_CHECK_DELAY_MS)
    }
    if (options.syncAutoLaunch) {
      try {
        await options.syncAutoLaunch()
      } catch {
        // start at login reports its own failures
      }
    }
  }

  function dispose(): void {
    disposed = true
    for (const unlisten of subscriptions.splice(0)) unlisten()
    scope.stop()
    if (startTimer !== null) clearTimeout(startTimer)
    if (updateTimer !== null) clearTimeout(updateTimer)
    startTimer = updateTimer = null
    pressedAt = null
    if (ownsToast) toast.dispose()
  }

  return {
    state: readonly(state),
    toast: toast.state,
    view: readonly(reactive({ ...toRefs(state), toast: toast.state })) as DeepReadonly<DictationView>,
    trayState,
    start,
    dispose,
    onPttPress,
    onPttRelease,
    enqueueTranscription,
    transcribeAndDeliver,
    joinAutoText,
    runTestRecording,
    copyLastTranscription,
    clearLastTranscription,
    showToast,
    notifyStatus,
  }
}
