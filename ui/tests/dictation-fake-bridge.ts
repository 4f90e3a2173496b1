// A stand-in for src/bridge.ts in page tests: records every command with its
// arguments, answers as the test scripts it, and delivers events the test
// emits. Load it with vi.mock('../src/bridge', () => import('./dictation-fake-bridge')).

import type { EventHandler, Unlisten } from '../src/bridge'

export interface Call {
  name: string
  args: Record<string, unknown>
}

type Script = (args: Record<string, unknown>) => unknown

export interface Held {
  /** Answers the held call successfully. */
  resolve(value?: unknown): void
  /** Fails the held call with an error text, as the native side does. */
  reject(error: string): void
}

/** A model as the native model store lists it, nothing downloaded and no speed known. */
export function fakeModel(name: string, sizeBytes: number, more: Record<string, unknown> = {}): Record<string, unknown> {
  const parakeet = name.startsWith('parakeet')
  return {
    name,
    engine: parakeet ? 'parakeet' : 'whisper',
    family: parakeet ? name : name.replace(/-q\d+_\d+$/, '').replace(/\.en$/, ''),
    englishOnly: name.endsWith('.en'),
    sizeBytes,
    languages: parakeet ? ['de', 'en', 'es', 'fr', 'it'] : name.endsWith('.en') ? ['en'] : null,
    downloaded: false,
    fileBytes: null,
    verified: false,
    checkFailed: false,
    held: false,
    downloading: false,
    secondsFor5s: null,
    estimateFor5s: null,
    ...more,
  }
}

/** The catalogue the fake store lists, in its order. */
export const FAKE_MODELS: ReadonlyArray<Record<string, unknown>> = [
  fakeModel('tiny', 77_700_000),
  fakeModel('base', 148_000_000),
  fakeModel('small', 488_000_000),
  fakeModel('medium', 1_530_000_000),
  fakeModel('large-v3', 3_096_000_000),
  fakeModel('parakeet-tdt-0.6b-v3', 1_255_897_319),
  fakeModel('tiny.en', 77_700_000),
  fakeModel('base.en', 148_000_000),
  fakeModel('small.en', 488_000_000),
  fakeModel('medium.en', 1_530_000_000),
  fakeModel('large-v3-q5_0', 1_080_000_000),
  fakeModel('large-v3-turbo', 1_620_000_000),
  fakeModel('large-v3-turbo-q5_0', 574_000_000),
]

const DEFAULT_ANSWERS: Record<string, unknown> = {
  start_recording: '/tmp/tarvo_rec.wav',
  start_recording_continuous: '/tmp/tarvo_rec.wav',
  // The native side's form with withCutShort: a whole take.
  stop_recording: (args: Record<string, unknown>) =>
    args.withCutShort === true ? { path: '/tmp/tarvo_rec.wav', cutShort: null } : '/tmp/tarvo_rec.wav',
  discard_recording: null,
  list_audio_devices: [],
  transcribe_local: 'hola mundo',
  paste_at_cursor: 'paste:xdotool_ctrl_shift_v',
  type_text_typewriter: 'typewriter:char_clipboard',
  copy_to_clipboard: null,
  notify: null,
  set_tray_state: null,
  set_tray_texts: null,
  update_ptt_key: 'ok',
  set_key_source: 'xinput2',
  // The native model store's list: nothing downloaded, no speed measured.
  models_list: () => ({ models: FAKE_MODELS.map((m) => ({ ...m })), totalBytes: 0 }),
  model_delete: null,
  model_download: null,
}

class FakeBridge {
  /** Every command in the order it was sent. */
  calls: Call[] = []
  /** Commands and subscriptions in one timeline: "listen:ptt-press", "update_ptt_key". */
  log: string[] = []
  private scripts = new Map<string, Script[]>()
  private defaults = new Map<string, Script>()
  private handlers = new Map<string, Map<number, EventHandler>>()
  private nextId = 1

  reset(): void {
    this.calls = []
    this.log = []
    this.scripts.clear()
    this.defaults.clear()
    this.handlers.clear()
  }

  /** Every later call of `name` answers through `script` (throwing = failing with that text). */
  always(name: string, script: Script): void {
    this.defaults.set(name, script)
  }

  /** Every later call of `name` fails with `error`. */
  failAlways(name: string, error: string): void {
    this.always(name, () => Promise.reject(error))
  }

  /** The next call of `name` answers through `script`. */
  once(name: string, script: Script): void {
    const queue = this.scripts.get(name) ?? []
    queue.push(script)
    this.scripts.set(name, queue)
  }

  /** The next call of `name` fails with `error`. */
  failOnce(name: string, error: string): void {
    this.once(name, () => Promise.reject(error))
  }

  /** The next call of `name` waits until the test answers it. */
  hold(name: string): Held {
    let resolve: (value: unknown) => void = () => {}
    let reject: (error: string) => void = () => {}
    const answer = new Promise((res, rej) => {
      resolve = res
      reject = rej
    })
    this.once(name, () => answer)
    return { resolve: (value) => resolve(value), reject: (error) => reject(error) }
  }

  /** Calls of one command, in order. */
  of(name: string): Call[] {
    return this.calls.filter((c) => c.name === name)
  }

  /** Command names in order, leaving out the ones listed. */
  names(...except: string[]): string[] {
    return this.calls.map((c) => c.name).filter((n) => !except.includes(n))
  }

  emit(event: string, payload: unknown = null): void {
    for (const [id, handler] of [...(this.handlers.get(event) ?? [])]) handler({ event, id, payload })
  }

  subscribers(event: string): number {
    return this.handlers.get(event)?.size ?? 0
  }

  invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ name, args: { ...args } })
    this.log.push(name)
    const script =
      this.scripts.get(name)?.shift() ??
      this.defaults.get(name) ??
      (() => {
        if (!(name in DEFAULT_ANSWERS)) throw `Command ${name} not found`
        const answer = DEFAULT_ANSWERS[name]
        return typeof answer === 'function' ? (answer as Script)(args) : answer
      })
    try {
      return Promise.resolve(script(args))
    } catch (err) {
      return Promise.reject(String(err))
    }
  }

  listen(event: string, handler: EventHandler): Unlisten {
    this.log.push(`listen:${event}`)
    const id = this.nextId++
    const handlers = this.handlers.get(event) ?? new Map<number, EventHandler>()
    handlers.set(id, handler)
    this.handlers.set(event, handlers)
    return () => {
      this.handlers.get(event)?.delete(id)
    }
  }
}

export const bridge = new FakeBridge()

export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge.invoke(name, args) as Promise<T>
}

export function listen<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  return Promise.resolve(bridge.listen(name, handler as EventHandler))
}
