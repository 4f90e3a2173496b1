// The push-to-talk controller: turns the key's presses and releases into
// recordings. Capture starts the moment the key goes down, so the first words
// are kept; only a press held for 150 ms becomes a dictation the user sees
// ("Escuchando", tray, notification). A shorter tap shows nothing: its take
// is stopped and deleted without being transcribed. In toggle mode a press
// starts the dictation and the next press ends it; releases do nothing.
// A press while the settings cannot be recognised (a model that does not
// know the chosen language) records nothing and says why at once.

import { recordingSeconds } from './dictationTexts'
import { tf } from './i18n/texts'
import type { CutShort, RecognitionArgs, Recorder, Take } from './recorder'
import { errorText } from './view-state'
import type { DictationState, ShowToast } from './view-state'

export const START_DELAY_MS = 150
export const LISTENING_EXPIRY_MS = 60000
/** How long the notification of a refused press stays up. */
export const REFUSED_EXPIRY_MS = 10000

/** The parts of the dictation state that push-to-talk changes. */
export type PushToTalkState = Pick<
  DictationState,
  'recording' | 'lastText' | 'lastWarning' | 'lastDurationSeconds'
>

export interface PushToTalkOptions {
  state: PushToTalkState
  recorder: Recorder
  /** The capture device chosen in the window, read at every press ('' = system default). */
  device(): string
  /** The status notification (sent only when the user wants them). */
  notifyStatus(body: string, expireMs: number): void
  /** The window's toast; a recorder that cannot start is reported there. */
  showToast: ShowToast
  /** Takes a finished recording; rejects with the error of its transcription. */
  onRecorded(path: string): Promise<void>
  /** Told, before its take is handed on, that a take's recorder stopped early. */
  onCutShort?(cut: CutShort): void
  /** Told once a press's recorder runs (the model can load while the user speaks). */
  onCaptureStarted?(): void
  /** The transcription's settings, read at every press: the take is recognised in parts while recorded. */
  recognition?(): RecognitionArgs
  /** "hold" (the default) or "toggle", read at every key event. */
  mode?(): string
  /**
   * Why no take can be recognised with the settings now, read at every
   * press; null when it can. A refused press starts no recorder.
   */
  refusal?(): string | null
}

export interface PushToTalk {
  onPttPress(): void
  /** Resolves when the dictation has been delivered or has failed (never rejects). */
  onPttRelease(): Promise<void>
  /** The key went down: a press, or in toggle mode the end of the running dictation. */
  onKeyDown(): Promise<void>
  /** The key went up: a release, or nothing in toggle mode. */
  onKeyUp(): Promise<void>
  /** Cancels a pending start (page tear-down). */
  dispose(): void
}

function ignore(): void {}

/** One press of the key and the take it started. */
interface Press {
  take: Take | null
  /** Held for the hold threshold: the dictation is visible. */
  shown: boolean
  /** The start's error, kept while nothing shows yet. */
  startError: { err: unknown } | null
}

export function createPushToTalk(options: PushToTalkOptions): PushToTalk {
  const { state, recorder } = options
  let pressedAt: number | null = null
  let startTimer: ReturnType<typeof setTimeout> | null = null
  let current: Press | null = null

  function cancelStartTimer(): void {
    if (startTimer !== null) clearTimeout(startTimer)
    startTimer = null
  }

  function reportStartFailure(err: unknown): void {
    state.lastText = tf('dictation.start_failed', { error: errorText(err) })
    options.showToast(errorText(err), 'error')
  }

  function onPttPress(): void {
    // Key repeat, or a press while the previous dictation is still held.
    if (pressedAt !== null || state.recording) return
    const refusal = options.refusal?.() ?? null
    if (refusal !== null) {
      state.lastText = tf('dictation.failed', { error: refusal })
      state.lastWarning = ''
      options.showToast(refusal, 'error')
      options.notifyStatus(refusal, REFUSED_EXPIRY_MS)
      return
    }
    pressedAt = Date.now()
    cancelStartTimer()
    const press: Press = { take: null, shown: false, startError: null }
    press.take = recorder.start(options.device(), (err) => {
      if (!press.shown) {
        // Shown at the threshold if the key is still down; a tap shows nothing.
        press.startError = { err }
        press.take = null
        return
      }
      if (current === press) {
        current = null
        state.recording = false
      }
      reportStartFailure(err)
    }, options.recognition?.())
    void press.take.started.then((running) => {
      if (running) options.onCaptureStarted?.()
    })
    current = press
    startTimer = setTimeout(showListening, START_DELAY_MS)
  }

  function showListening(): void {
    startTimer = null
    const press = current
    if (pressedAt === null || press === null) return
    if (press.startError !== null) {
      current = null
      reportStartFailure(press.startError.err)
      return
    }
    press.shown = true
    state.recording = true
    state.lastText = tf('dictation.listening')
    state.lastWarning = ''
    options.notifyStatus(tf('dictation.listening'), LISTENING_EXPIRY_MS)
  }

  async function onPttRelease(): Promise<void> {
    const pressed = pressedAt
    pressedAt = null
    cancelStartTimer()
    const press = current
    current = null
    if (pressed === null || press === null || press.take === null) return
    if (!press.shown) {
      // A tap: its take is stopped and deleted, and nothing shows.
      void recorder
        .stop(press.take)
        .then((stopped) => (stopped === null ? undefined : recorder.discard(stopped.path)))
        .catch(ignore)
      return
    }
    state.recording = false
    state.lastDurationSeconds = recordingSeconds(Date.now() - pressed)
    try {
      // A start that failed has its error in the box already.
      const stopped = await recorder.stop(press.take)
      if (stopped === null) return
      // What was kept is transcribed all the same.
      if (stopped.cutShort !== null) options.onCutShort?.(stopped.cutShort)
      await options.onRecorded(stopped.path)
    } catch (err) {
      state.lastText = tf('dictation.stop_failed', { error: errorText(err) })
    }
  }

  const toggles = (): boolean => options.mode?.() === 'toggle'

  async function onKeyDown(): Promise<void> {
    if (toggles() && pressedAt !== null) return onPttRelease()
    onPttPress()
  }

  async function onKeyUp(): Promise<void> {
    if (!toggles()) return onPttRelease()
  }

  function dispose(): void {
    cancelStartTimer()
    pressedAt = null
  }

  return { onPttPress, onPttRelease, onKeyDown, onKeyUp, dispose }
}
