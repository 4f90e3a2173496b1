// The push-to-talk controller: turns the key's presses and releases into
// recordings. A press starts the recorder after 150 ms, so a tap starts
// nothing; the release stops it and hands the recording on.

import { TEXT, recordingSeconds } from './dictationTexts'
import type { Recorder, Take } from './recorder'
import { errorText } from './view-state'
import type { DictationState } from './view-state'

export const START_DELAY_MS = 150
export const LISTENING_EXPIRY_MS = 60000

/** The parts of the dictation state that push-to-talk changes. */
export type PushToTalkState = Pick<DictationState, 'recording' | 'lastText' | 'lastDurationSeconds'>

export interface PushToTalkOptions {
  state: PushToTalkState
  recorder: Recorder
  /** The status notification (sent only when the user wants them). */
  notifyStatus(body: string, expireMs: number): void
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

export function createPushToTalk(options: PushToTalkOptions): PushToTalk {
  const { state, recorder } = options
  let pressedAt: number | null = null
  let startTimer: ReturnType<typeof setTimeout> | null = null
  let recordingStartedAt: number | null = null
  let currentTake: Take | null = null

  function cancelStartTimer(): void {
    if (startTimer !== null) clearTimeout(startTimer)
    startTimer = null
  }

  function onPttPress(): void {
    if (state.recording) return
    pressedAt = Date.now()
    cancelStartTimer()
    startTimer = setTimeout(beginRecording, START_DELAY_MS)
  }

  function beginRecording(): void {
    startTimer = null
    if (pressedAt === null) return
    state.recording = true
    recordingStartedAt = Date.now()
    state.lastText = TEXT.listening
    options.notifyStatus(TEXT.listening, LISTENING_EXPIRY_MS)
    const take: Take = recorder.start((err) => {
      if (currentTake === take) {
        currentTake = null
        state.recording = false
        recordingStartedAt = null
      }
      state.lastText = TEXT.startFailed + errorText(err)
    })
    currentTake = take
  }

  async function onPttRelease(): Promise<void> {
    const wasPressed = pressedAt !== null
    pressedAt = null
    cancelStartTimer()
    if (!wasPressed || !state.recording) return
    state.recording = false
    if (recordingStartedAt !== null) {
      state.lastDurationSeconds = recordingSeconds(Date.now() - recordingStartedAt)
      recordingStartedAt = null
    }
    const take = currentTake
    currentTake = null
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
