// The recorder commands of the dictation flow. Push-to-talk starts and stops
// go out one after the other: a stop always follows the answer of the start
// it belongs to, and the next start follows that stop, so a start never
// deletes a file that the previous recorder is still closing.

import { invoke } from './bridge'

/** One push-to-talk recording; `started` tells whether its recorder came up. */
export interface Take {
  readonly started: Promise<boolean>
}

export interface Recorder {
  /**
   * Starts a push-to-talk recording once every earlier recorder command has
   * answered. A failed start calls `onFailed` with its error and leaves the
   * take's `started` false; the take's promise never rejects.
   */
  start(onFailed: (err: unknown) => void): Take
  /**
   * Stops `take` once its start has answered and gives the recording's path;
   * null when that start failed (there is nothing to stop). Rejects with the
   * stop's error.
   */
  stop(take: Take | null): Promise<string | null>
  /** The timed test recording; answers with its path after `seconds`. */
  recordFor(seconds: number): Promise<string>
}

function ignore(): void {}

export function createRecorder(): Recorder {
  let tail: Promise<unknown> = Promise.resolve()

  function inTurn<T>(command: () => Promise<T>): Promise<T> {
    const result = tail.then(command)
    tail = result.then(ignore, ignore)
    return result
  }

  function start(onFailed: (err: unknown) => void): Take {
    const started = inTurn(() => invoke<string>('start_recording_continuous')).then(
      () => true,
      (err: unknown) => {
        onFailed(err)
        return false
      },
    )
    return { started }
  }

  function stop(take: Take | null): Promise<string | null> {
    return inTurn(async () =>
      take !== null && !(await take.started) ? null : invoke<string>('stop_recording'),
    )
  }

  function recordFor(seconds: number): Promise<string> {
    return invoke<string>('start_recording', { seconds })
  }

  return { start, stop, recordFor }
}
