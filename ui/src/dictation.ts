// The dictation flow, put together: the push-to-talk controller
// (pushToTalk.ts) feeds the recorder (recorder.ts) and hands each finished
// recording to the transcription and delivery queue (transcriptionQueue.ts).
// This module owns the state they share, the tray state derived from it, the
// status notifications, the test recording and the copy and clear buttons.
// It owns no DOM: the window renders `view` and calls the operations below.
//
// Wiring (startup.ts):
//
//   const dictation = createDictation(settings, { toast })
//   await dictation.start()      // subscribes to the key and download events, follows the tray
//   ...
//   dictation.dispose()          // page tear-down
//
// `settings` is the page's reactive settings record; the flow reads it at the
// moment of use, so a change applies to the next dictation.

import { computed, effectScope, reactive, readonly, toRefs, watch } from 'vue'
import type { ComputedRef, DeepReadonly } from 'vue'
import { invoke, listen } from './bridge'
import type { Unlisten } from './bridge'
import { NOTIFICATION_TITLE, textOf } from './dictationTexts'
import { createDownloadBanner } from './downloadBanner'
import { recognitionRefusal } from './engines'
import { tf } from './i18n/texts'
import { createPushToTalk } from './pushToTalk'
import { createRecorder } from './recorder'
import type { CutShort } from './recorder'
import type { Settings } from './settings'
import { createToast } from './toast'
import type { Toast } from './toast'
import { createTranscriptionQueue, recognitionArgs } from './transcriptionQueue'
import type { DeliveredText, FailedTake } from './transcriptionQueue'
import { errorText } from './view-state'
import type { DictationState, DictationView, ToastState, ToastStyle } from './view-state'

/** The fields of the settings record that the dictation flow reads. */
export type DictationSettings = Pick<
  Settings,
  | 'whisperModel'
  | 'whisperLanguage'
  | 'whisperTask'
  | 'whisperInitialPrompt'
  | 'whisperWindow'
  | 'pttMode'
  | 'autoPrefix'
  | 'autoSuffix'
  | 'copyClipboard'
  | 'autotype'
  | 'typewriter'
  | 'pasteShortcut'
  | 'showStatusTags'
  | 'audioDevice'
  | 'spokenPunctuation'
  | 'removeFillers'
  | 'replacements'
>

export interface DictationOptions {
  /** The window's toast, when other flows share it; a private one otherwise. */
  toast?: Toast
  /** Told of each dictated text once it has been delivered. */
  onDelivered?: (entry: DeliveredText) => void
  /**
   * Offered each take whose recognition failed: true when it keeps it for a
   * retry (the history does), false to have it deleted. Never rejects.
   */
  keepFailedTake?: (failed: FailedTake) => Promise<boolean>
  /** The window's language code, for spoken commands when the spoken language is detected. */
  interfaceLanguage?: () => string
}

export type TrayState = 'recording' | 'transcribing' | 'idle'

export interface Dictation {
  readonly state: DeepReadonly<DictationState>
  readonly toast: Readonly<ToastState>
  /** `state` and `toast` together, for the window's components. */
  readonly view: DeepReadonly<DictationView>
  /** "recording", else "transcribing" while transcribing or delivering, else "idle". */
  readonly trayState: ComputedRef<TrayState>
  /** Subscribes to the key and download events, then sends the tray state from now on. */
  start(): Promise<void>
  /** Ends the subscriptions and the timers of the flow. */
  dispose(): void
  onPttPress(): void
  /** Resolves when the dictation has been delivered or has failed (never rejects). */
  onPttRelease(): Promise<void>
  /** Queues a finished recording; rejects with the error of its transcription. */
  enqueueTranscription(path: string): Promise<void>
  transcribeAndDeliver(path: string): Promise<void>
  /** Delivers a kept text again by the current settings, after any dictation in progress. */
  deliverAgain(text: string): Promise<void>
  /**
   * Recognises a kept take again by the current settings, after any
   * dictation in progress, and delivers it as a dictation of its own;
   * rejects with the error of its transcription (also shown in the box).
   */
  retryTake(path: string, durationSeconds: number): Promise<void>
  joinAutoText(text: string): string
  runTestRecording(): Promise<void>
  copyLastTranscription(): Promise<void>
  clearLastTranscription(): void
  showToast(text: string, style?: ToastStyle): void
  notifyStatus(body: string, expireMs: number): void
  /** Hides the download banner (a download that failed says no more than its start). */
  hideDownloadBanner(): void
}

export const TEST_RECORDING_SECONDS = 5
/** How long the notification of a take cut short stays up. */
export const CUT_SHORT_EXPIRY_MS = 10000

/** The warning for a take whose recorder stopped early, in whole seconds. */
export function cutShortText(cut: CutShort): string {
  return tf('dictation.cut_short', {
    recorded: Math.round(cut.recordedSeconds),
    held: Math.round(cut.heldSeconds),
    error: cut.error,
  }).trim()
}

function ignore(): void {}

export function createDictation(
  settings: DictationSettings,
  options: DictationOptions = {},
): Dictation {
  const toast = options.toast ?? createToast()
  const ownsToast = options.toast === undefined
  // The toast after a download says the take is transcribed now only when one waits.
  const banner = createDownloadBanner(
    (text) => toast.show(text),
    () => state.transcribing,
  )
  const state = reactive<DictationState>({
    recording: false,
    transcribing: false,
    delivering: false,
    testRecording: false,
    lastText: '',
    lastWarning: '',
    liveText: '',
    liveTake: '',
    lastTranscription: '',
    lastDurationSeconds: 0,
    banner: banner.state,
  })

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
    invoke('notify', { title: NOTIFICATION_TITLE, body, expireMs }).catch(ignore)
  }

  const recorder = createRecorder()
  const queue = createTranscriptionQueue({
    settings,
    state,
    showToast,
    notifyStatus,
    onTranscriptionFailed: banner.hide,
    onDelivered: options.onDelivered,
    discard: recorder.discard,
    keepFailed: options.keepFailedTake,
    interfaceLanguage: options.interfaceLanguage,
  })
  // A take cut short is still transcribed; the warning stays under the
  // box's text until the next dictation, and shows at once in the toast and
  // a notification (the window is often hidden).
  function reportCutShort(cut: CutShort): void {
    const text = cutShortText(cut)
    state.lastWarning = text
    showToast(text, 'error')
    notifyStatus(text, CUT_SHORT_EXPIRY_MS)
  }

  const pushToTalk = createPushToTalk({
    state,
    recorder,
    device: () => textOf(settings.audioDevice),
    notifyStatus,
    showToast,
    onRecorded: queue.enqueueTranscription,
    onCutShort: reportCutShort,
    onCaptureStarted: preloadModel,
    recognition: () => recognitionArgs(settings),
    mode: () => textOf(settings.pttMode),
    refusal: () => recognitionRefusal(settings),
  })

  // The model loads while the user speaks, when its file is already here
  // (the native side never downloads for a preload).
  function preloadModel(): void {
    invoke('preload_model', { model: textOf(settings.whisperModel) }).catch(ignore)
  }

  async function runTestRecording(): Promise<void> {
    if (state.testRecording) return
    // Five seconds of speech would be recorded for nothing.
    const refusal = recognitionRefusal(settings)
    if (refusal !== null) {
      state.lastText = tf('dictation.failed', { error: refusal })
      showToast(refusal, 'error')
      return
    }
    state.testRecording = true
    state.lastWarning = ''
    state.lastDurationSeconds = TEST_RECORDING_SECONDS
    state.lastText = tf('dictation.test_recording')
    preloadModel()
    try {
      const path = await recorder.recordFor(TEST_RECORDING_SECONDS, textOf(settings.audioDevice))
      await queue.enqueueTranscription(path)
    } catch (err) {
      state.lastText = tf('dictation.failed', { error: errorText(err) })
    } finally {
      state.testRecording = false
    }
  }

  async function retryTake(path: string, durationSeconds: number): Promise<void> {
    try {
      await queue.enqueueRetry(path, durationSeconds)
    } catch (err) {
      state.lastText = tf('dictation.failed', { error: errorText(err) })
      throw err
    }
  }

  async function copyLastTranscription(): Promise<void> {
    const text = state.lastTranscription
    if (text === '') return
    try {
      await invoke('copy_to_clipboard', { text })
      showToast(tf('dictation.copied'))
    } catch (err) {
      showToast(tf('dictation.copy_failed', { error: errorText(err) }), 'error')
    }
  }

  function clearLastTranscription(): void {
    state.lastText = ''
    state.lastWarning = ''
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
    await subscribe('ptt-press', () => void pushToTalk.onKeyDown())
    await subscribe('ptt-release', () => void pushToTalk.onKeyUp())
    await subscribe('model_download_started', banner.onStarted)
    await subscribe('model_download_finished', banner.onFinished)
    await subscribe('model_download_failed', banner.hide)
    await subscribe('model_download_progress', banner.onProgress)
    await subscribe('live_text', queue.onLiveText)
    if (disposed) return
    scope.run(() =>
      watch(trayState, (tray) => void invoke('set_tray_state', { state: tray }).catch(ignore), {
        immediate: true,
      }),
    )
  }

  function dispose(): void {
    disposed = true
    for (const unlisten of subscriptions.splice(0)) unlisten()
    scope.stop()
    pushToTalk.dispose()
    banner.dispose()
    if (ownsToast) toast.dispose()
  }

  return {
    state: readonly(state),
    toast: toast.state,
    view: readonly(reactive({ ...toRefs(state), toast: toast.state })) as DeepReadonly<DictationView>,
    trayState,
    start,
    dispose,
    onPttPress: pushToTalk.onPttPress,
    onPttRelease: pushToTalk.onPttRelease,
    enqueueTranscription: queue.enqueueTranscription,
    transcribeAndDeliver: queue.transcribeAndDeliver,
    deliverAgain: queue.enqueueDelivery,
    retryTake,
    joinAutoText: queue.joinAutoText,
    runTestRecording,
    copyLastTranscription,
    clearLastTranscription,
    showToast,
    notifyStatus,
    hideDownloadBanner: banner.hide,
  }
}
