// The transcription and delivery queue: finished recordings are transcribed
// one at a time, in the order they were queued, and each text is delivered
// (prefix and suffix added) before the next transcription starts.

import { invoke } from './bridge'
import { deliverText } from './delivery'
import type { DeliverySettings } from './delivery'
import {
  TEXT,
  estimateSeconds,
  textOf,
  transcribingExpiryMs,
  transcribingText,
} from './dictationTexts'
import type { DictationState, ShowToast } from './view-state'

/** The settings a transcription and its delivery read, at the moment of use. */
export interface TranscriptionSettings extends DeliverySettings {
  whisperModel: string
  whisperLanguage: string
  whisperTask: string
  whisperInitialPrompt: string
  autoPrefix: string
  autoSuffix: string
}

export type TranscriptionState = Pick<
  DictationState,
  'transcribing' | 'delivering' | 'lastText' | 'lastTranscription' | 'lastDurationSeconds'
>

export interface TranscriptionQueueOptions {
  settings: TranscriptionSettings
  state: TranscriptionState
  showToast: ShowToast
  notifyStatus(body: string, expireMs: number): void
  /** A failed transcription ends the model download it may have started. */
  onTranscriptionFailed(): void
}

export interface TranscriptionQueue {
  /** Queues a finished recording; rejects with the error of its transcription. */
  enqueueTranscription(path: string): Promise<void>
  /** Transcribes and delivers at once, outside the queue. */
  transcribeAndDeliver(path: string): Promise<void>
  /** The text with the user's prefix and suffix, each joined by a blank. */
  joinAutoText(text: string): string
}

function ignore(): void {}

export function createTranscriptionQueue(options: TranscriptionQueueOptions): TranscriptionQueue {
  const { settings, state } = options
  let tail: Promise<void> = Promise.resolve()

  async function enqueueTranscription(path: string): Promise<void> {
    // The take's own duration, read now: by the time its turn comes a later
    // take may have set the state's.
    const duration = state.lastDurationSeconds
    const previous = tail
    let complete: () => void = ignore
    tail = new Promise<void>((resolve) => (complete = resolve))
    await previous
    try {
      await transcribeTake(path, duration)
    } finally {
      complete()
    }
  }

  function transcribeAndDeliver(path: string): Promise<void> {
    return transcribeTake(path, state.lastDurationSeconds)
  }

  /** Transcribes one take of `duration` seconds (0: unknown) and delivers its text. */
  async function transcribeTake(path: string, duration: number): Promise<void> {
    const model = settings.whisperModel
    const estimate = estimateSeconds(duration, model)
    state.transcribing = true
    let progress: string = TEXT.transcribing
    if (duration > 0) {
      progress = transcribingText(duration, estimate)
      state.lastText = progress + '...'
    } else {
      state.lastText = progress
    }
    options.notifyStatus(progress, transcribingExpiryMs(estimate))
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
      options.onTranscriptionFailed()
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
    await deliverText(text, settings, state, options.showToast)
  }

  function joinAutoText(text: string): string {
    const prefix = textOf(settings.autoPrefix)
    const suffix = textOf(settings.autoSuffix)
    if (prefix === '' && suffix === '') return text
    return (prefix === '' ? '' : prefix + ' ') + text + (suffix === '' ? '' : ' ' + suffix)
  }

  return { enqueueTranscription, transcribeAndDeliver, joinAutoText }
}
