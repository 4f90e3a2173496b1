// The push-to-talk controller: turns the key's presses and releases into
// recordings. Capture starts the moment the key goes down, so the first words
// are kept; only a press held for 150 ms becomes a dictation the user sees
// ("Escuchando", tray, notification). A shorter tap shows nothing: its take
// is stopped and deleted without being transcribed.

import { TEXT, recordingSeconds } from './dictationTexts'
import type { Recorder, Take } from './recorder'
import { errorText } from './view-state'
import type { DictationState, ShowToast } from './view-state'

export const START_DELAY_MS = 150
export const LISTENING_EXPIRY_MS = 60000

/** The parts of the dictation state that push-to-talk changes. */
export type PushToTalkState = Pick<DictationState, 'recording' | 'lastText' | 'lastDurationSeconds'>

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
}

export interface PushToTalk {
  onPttPress(): void
  /** Resolves when the dictation has been delivered or has failed (never rejects). */
  onPttRelease(): Promise<void>
  /** Cancels a pending start (page tear-down). */
  dispose(): void
}

function ignore(): void {}

export function createPushToTalk(options: PushToTalkOptions): PushToTalk {
  const { state, recorder } = options
  let pressedAt: number | null = null
  let startTimer: ReturnType<typeof setTimeout> | null = null
  let currentTake: Take | null = null
  /** The press has lasted the hold threshold: the dictation is visible. */
  let listening = false
  /** The error of the current take's start, while nothing shows yet. */
  let startError: { err: unknown } | null = null

  function cancelStartTimer(): void {
    if (startTimer !== null) clearTimeout(startTimer)
    startTimer = null
  }

  function reportStartFailure(err: unknown): void {
    state.lastText = TEXT.startFailed + errorText(err)
    options.showToast(errorText(err), 'error')
  }

  function onPttPress(): void {
    // Key repeat, or a press while the previous dictation is still held.
    if (pressedAt !== null || state.recording) return
    pressedAt = Date.now()
    listening = false
    startError = null
    cancelStartTimer()
    const take: Take = recorder.start(options.device(), (err) => {
      if (currentTake !== take) return
      currentTake = null
      if (!listening) {
        startError = { err }
        return
      }
      listening = false
      state.recording = false
      reportStartFailure(err)
    })
    currentTake = take
    startTimer = setTimeout(showListening, START_DELAY_MS)
  }

  function showListening(): void {
    startTimer = null
    if (pressedAt === null) return
    if (startError !== null) {
      reportStartFailure(startError.err)
      startError = null
      return
    }
    if (currentTake === null) return
    listening = true
    state.recording = true
    state.lastText = TEXT.listening
    options.notifyStatus(TEXT.listening, LISTENING_EXPIRY_MS)
  }

  async function onPttRelease(): Promise<void> {
    const pressed = pressedAt
    pressedAt = null
    cancelStartTimer()
    startError = null
    const take = currentTake
    currentTake = null
    if (pressed === null || take === null) return
    if (!listening) {
      // A tap: its take is stopped and deleted, and nothing shows.
      void recorder
        .stop(take)
        .then((path) => (path === null ? undefined : recorder.discard(path)))
        .catch(ignore)
      return
    }
    listening = false
    state.recording = false
    state.lastDurationSeconds = recordingSeconds(Date.now() - pressed)
    try {
      // A start that failed has its error in the box already.
      const path = await recorder.stop(take)
      if (path === null) return
      await options.onRecorded(path)
    } catch (err) {
      state.lastText = TEXT.stopFailed + errorText(err)
    }
  }

  function dispose(): void {
    cancelStartTimer()
    pressedAt = null
  }

  return { onPttPress, onPttRelease, dispose }
}
