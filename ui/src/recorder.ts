// The recorder commands of the dictation flow. Push-to-talk starts and stops
// go out one after the other: a stop always follows the answer of the start
// it belongs to, and the next start follows that stop, so no recorder is left
// running. Every take has its own file, which the flow deletes (`discard`)
// once its transcription has ended.

import { invoke } from './bridge'

/** The recognition settings that transcribe_local and a live start share. */
export interface RecognitionArgs {
  model: string
  language: string
  task: string
  initialPrompt: string
  window: string
}

/**
 * A take whose recorder stopped before the stop came (a full take folder, a
 * device that went away, the 120 s limit): the seconds of sound it kept,
 * the seconds it was held, and the native side's reason.
 */
export interface CutShort {
  recordedSeconds: number
  heldSeconds: number
  error: string
}

/** A stopped push-to-talk take: its file, and what cut it short, if anything did. */
export interface StoppedTake {
  path: string
  cutShort: CutShort | null
}

/**
 * The answer of `stop_recording` with `withCutShort`: {path, cutShort}; a
 * bare path (a whole take) is taken too.
 */
export function stoppedTakeOf(answer: unknown): StoppedTake {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) {
    return { path: String(answer), cutShort: null }
  }
  const { path, cutShort } = answer as { path?: unknown; cutShort?: unknown }
  let cut: CutShort | null = null
  if (typeof cutShort === 'object' && cutShort !== null) {
    const { recordedSeconds, heldSeconds, error } = cutShort as Record<string, unknown>
    cut = {
      recordedSeconds: typeof recordedSeconds === 'number' ? recordedSeconds : 0,
      heldSeconds: typeof heldSeconds === 'number' ? heldSeconds : 0,
      error: typeof error === 'string' ? error : '',
    }
  }
  return { path: String(path), cutShort: cut }
}

/** One push-to-talk recording; `started` tells whether its recorder came up. */
export interface Take {
  readonly started: Promise<boolean>
}

export interface Recorder {
  /**
   * Starts a push-to-talk recording on `device` ('' for the system default)
   * once every earlier recorder command has answered. A failed start calls
   * `onFailed` with its error and leaves the take's `started` false; the
   * take's promise never rejects. With `recognition` (the transcription's
   * model and settings), the native side also recognises the take in parts
   * at its pauses while it is recorded.
   */
  start(
    device: string,
    onFailed: (err: unknown) => void,
    recognition?: RecognitionArgs,
  ): Take
  /**
   * Stops `take` once its start has answered and gives the take file's path,
   * with what cut it short if its recorder stopped early; null when that
   * start failed (there is nothing to stop). Rejects with the stop's error.
   */
  stop(take: Take | null): Promise<StoppedTake | null>
  /** The timed test recording; answers with its take file's path after `seconds`. */
  recordFor(seconds: number, device: string): Promise<string>
  /** Deletes a take file whose transcription has ended; never rejects. */
  discard(path: string): Promise<void>
}

function ignore(): void {}

/** The `device` argument: absent for the system default. */
function deviceArgs(device: string): { device?: string } {
  return device === '' ? {} : { device }
}

export function createRecorder(): Recorder {
  let tail: Promise<unknown> = Promise.resolve()

  function inTurn<T>(command: () => Promise<T>): Promise<T> {
    const result = tail.then(command)
    tail = result.then(ignore, ignore)
    return result
  }

  function start(
    device: string,
    onFailed: (err: unknown) => void,
    recognition?: RecognitionArgs,
  ): Take {
    const started = inTurn(() =>
      invoke<string>('start_recording_continuous', { ...deviceArgs(device), ...recognition }),
    ).then(
      () => true,
      (err: unknown) => {
        onFailed(err)
        return false
      },
    )
    return { started }
  }

  function stop(take: Take | null): Promise<StoppedTake | null> {
    return inTurn(async () =>
      take !== null && !(await take.started)
        ? null
        : stoppedTakeOf(await invoke<unknown>('stop_recording', { withCutShort: true })),
    )
  }

  function recordFor(seconds: number, device: string): Promise<string> {
    return invoke<string>('start_recording', { seconds, ...deviceArgs(device) })
  }

  function discard(path: string): Promise<void> {
    return invoke('discard_recording', { path }).then(ignore, ignore)
  }

  return { start, stop, recordFor, discard }
}
