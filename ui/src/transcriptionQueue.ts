// The transcription and delivery queue: finished recordings are transcribed
// one at a time, in the order they were queued, and each text passes the
// text stage (text/: replacement rules, spoken commands, fillers) and is
// delivered (prefix and suffix added) before the next transcription starts.

import { invoke } from './bridge'
import { deliverText } from './delivery'
import type { DeliverySettings } from './delivery'
import { estimateSeconds, textOf, transcribingExpiryMs, transcribingText } from './dictationTexts'
import { effectivePrompt, effectiveTask, recognitionRefusal } from './engines'
import { tf } from './i18n/texts'
import { stageText } from './text'
import type { TextStageSettings } from './text'
import type { RecognitionArgs } from './recorder'
import { errorText } from './view-state'
import type { DictationState, ShowToast } from './view-state'

/** The settings a transcription and its delivery read, at the moment of use. */
export interface TranscriptionSettings extends DeliverySettings, TextStageSettings {
  whisperModel: string
  whisperLanguage: string
  whisperTask: string
  whisperInitialPrompt: string
  whisperWindow: string
  autoPrefix: string
  autoSuffix: string
}

export type TranscriptionState = Pick<
  DictationState,
  | 'transcribing'
  | 'delivering'
  | 'lastText'
  | 'liveText'
  | 'liveTake'
  | 'lastTranscription'
  | 'lastDurationSeconds'
>

export interface TranscriptionQueueOptions {
  settings: TranscriptionSettings
  state: TranscriptionState
  showToast: ShowToast
  notifyStatus(body: string, expireMs: number): void
  /** A failed transcription ends the model download it may have started. */
  onTranscriptionFailed(): void
  /** Deletes a queued take's file once its transcription has ended; never rejects. */
  discard(path: string): Promise<void>
  /**
   * A take whose recognition failed: kept for a retry (true; its file is
   * then left alone), or not (false: deleted as any other). Never rejects.
   */
  keepFailed?(failed: FailedTake): Promise<boolean>
  /** The window's language: the spoken commands' language when it is detected. */
  interfaceLanguage?(): string
  /** Each dictated text once its delivery has ended (the history keeps it). */
  onDelivered?(entry: DeliveredText): void
}

/** A take whose recognition failed, with what it was to be recognised with. */
export interface FailedTake {
  path: string
  durationSeconds: number
  model: string
  language: string
  /** The recognition's error text. */
  error: string
}

/** A dictated text as delivered, with what produced it. */
export interface DeliveredText {
  text: string
  durationSeconds: number
  model: string
  language: string
}

export interface TranscriptionQueue {
  /**
   * Queues a finished recording and deletes its file once its transcription
   * has ended (delivered, empty or failed); rejects with the error of its
   * transcription.
   */
  enqueueTranscription(path: string): Promise<void>
  /** Delivers a text again, queued behind the dictations before it. */
  enqueueDelivery(text: string): Promise<void>
  /**
   * Recognises a kept take again, queued behind the dictations before it,
   * and delivers its text as a dictation of its own; its file is left to its
   * keeper. Rejects with the error of its transcription.
   */
  enqueueRetry(path: string, durationSeconds: number): Promise<void>
  /** Transcribes and delivers at once, outside the queue. */
  transcribeAndDeliver(path: string): Promise<void>
  /** The text with the user's prefix and suffix, each joined by a blank. */
  joinAutoText(text: string): string
  /**
   * The native event live_text {path, text}: what has been recognised of a
   * take while it is recorded, shown in progress until its transcription
   * ends. An event that comes after that end is ignored.
   */
  onLiveText(payload: unknown): void
}

function ignore(): void {}

/**
 * The recognised text and the language it was recognised in, from the
 * answer of `transcribe_local` with `withLanguage`: {text, language}; a bare
 * text (no language known) is taken too.
 */
export function recognitionOf(answer: unknown): { text: string; language: string } {
  if (typeof answer === 'object' && answer !== null && !Array.isArray(answer)) {
    const { text, language } = answer as { text?: unknown; language?: unknown }
    return { text: textOf(text), language: typeof language === 'string' ? language : '' }
  }
  return { text: textOf(answer), language: '' }
}

/**
 * The model and recognition settings of a transcription, as the native
 * commands take them: what the model's engine does (no translation and no
 * vocabulary prompt for Parakeet; the stored settings stay as they are).
 */
export function recognitionArgs(settings: TranscriptionSettings): RecognitionArgs {
  return {
    model: settings.whisperModel,
    language: settings.whisperLanguage,
    task: effectiveTask(settings),
    initialPrompt: effectivePrompt(settings),
    window: settings.whisperWindow,
  }
}

export function createTranscriptionQueue(options: TranscriptionQueueOptions): TranscriptionQueue {
  const { settings, state } = options
  let tail: Promise<void> = Promise.resolve()
  // Takes whose transcription has ended: a part's text still on its way
  // must not show again.
  const ended = new Set<string>()

  async function enqueue(work: () => Promise<void>): Promise<void> {
    const previous = tail
    let complete: () => void = ignore
    tail = new Promise<void>((resolve) => (complete = resolve))
    await previous
    try {
      await work()
    } finally {
      complete()
    }
  }

  function enqueueTranscription(path: string): Promise<void> {
    // The take's own duration, read now: by the time its turn comes a later
    // take may have set the state's.
    const duration = state.lastDurationSeconds
    return enqueue(async () => {
      const failure: { take: FailedTake | null } = { take: null }
      try {
        await transcribeTake(path, duration, (error, model, language) => {
          failure.take = { path, durationSeconds: duration, model, language, error }
        })
      } finally {
        // Its text in progress gives way to the result (or the error).
        ended.add(path)
        if (state.liveTake === path) {
          state.liveText = ''
          state.liveTake = ''
        }
        // Only this take's own file: the takes behind it keep theirs. A
        // take not recognised stays for a retry when its keeper takes it.
        if (failure.take !== null && (await keepFailed(failure.take))) {
          options.showToast(tf('kept_take.kept'), 'error')
        } else {
          await options.discard(path)
        }
      }
    })
  }

  async function keepFailed(failed: FailedTake): Promise<boolean> {
    if (!options.keepFailed) return false
    return options.keepFailed(failed).catch(() => false)
  }

  function enqueueRetry(path: string, durationSeconds: number): Promise<void> {
    return enqueue(() => transcribeTake(path, durationSeconds))
  }

  function enqueueDelivery(text: string): Promise<void> {
    return enqueue(async () => {
      state.lastText = text
      state.lastTranscription = text
      await deliverText(text, settings, state, options.showToast)
    })
  }

  function transcribeAndDeliver(path: string): Promise<void> {
    return transcribeTake(path, state.lastDurationSeconds)
  }

  /**
   * Transcribes one take of `duration` seconds (0: unknown) and delivers its
   * text; a failed recognition is told to `onFailed` before it rejects.
   */
  async function transcribeTake(
    path: string,
    duration: number,
    onFailed?: (error: string, model: string, language: string) => void,
  ): Promise<void> {
    const model = settings.whisperModel
    const language = settings.whisperLanguage
    // A model that cannot recognise the chosen language is not asked to:
    // the take fails with the reason (and is kept for a retry where takes are).
    const refusal = recognitionRefusal(settings)
    if (refusal !== null) {
      state.lastText = tf('dictation.failed', { error: refusal })
      options.showToast(refusal, 'error')
      onFailed?.(refusal, model, language)
      throw new Error(refusal)
    }
    const estimate = estimateSeconds(duration, model)
    state.transcribing = true
    let progress = tf('dictation.transcribing')
    if (duration > 0) {
      progress = transcribingText(duration, estimate)
      state.lastText = progress + '...'
    } else {
      state.lastText = progress
    }
    options.notifyStatus(progress, transcribingExpiryMs(estimate))
    let answer: unknown
    try {
      answer = await invoke<unknown>('transcribe_local', {
        audioPath: path,
        ...recognitionArgs(settings),
        withLanguage: true,
      })
    } catch (err) {
      options.onTranscriptionFailed()
      onFailed?.(errorText(err), model, language)
      throw err
    } finally {
      state.transcribing = false
    }
    const recognition = recognitionOf(answer)
    const recognised = recognition.text.trim()
    const staged =
      recognised === ''
        ? ''
        : stageText(
            recognised,
            settings,
            recognition.language,
            options.interfaceLanguage?.() ?? '',
          )
    const text = joinAutoText(staged)
    if (text === '') {
      // Silence or low noise (the native side does not recognise it):
      // nothing is delivered and the clipboard stays as it was.
      state.lastText = tf('dictation.nothing_heard')
      options.showToast(tf('microphone.no_voice'))
      return
    }
    state.lastText = text
    state.lastTranscription = text
    await deliverText(text, settings, state, options.showToast)
    options.onDelivered?.({ text, durationSeconds: duration, model, language })
  }

  function joinAutoText(text: string): string {
    const prefix = textOf(settings.autoPrefix)
    const suffix = textOf(settings.autoSuffix)
    if (prefix === '' && suffix === '') return text
    return (prefix === '' ? '' : prefix + ' ') + text + (suffix === '' ? '' : ' ' + suffix)
  }

  function onLiveText(payload: unknown): void {
    if (typeof payload !== 'object' || payload === null) return
    const { path, text } = payload as { path?: unknown; text?: unknown }
    if (typeof path !== 'string' || typeof text !== 'string' || ended.has(path)) return
    state.liveTake = path
    state.liveText = text
  }

  return {
    enqueueTranscription,
    enqueueDelivery,
    enqueueRetry,
    transcribeAndDeliver,
    joinAutoText,
    onLiveText,
  }
}
