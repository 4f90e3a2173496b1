// Shared fixture of the dictation tests: a controller over a reactive
// settings record with the page's defaults, fake timers and the fake bridge.

import { afterEach, beforeEach, vi } from 'vitest'
import { reactive } from 'vue'
import { createDictation } from '../src/dictation'
import type { Dictation, DictationOptions, DictationSettings } from '../src/dictation'
import { forgetModels } from '../src/models'
import { DEFAULT_SETTINGS as PAGE_DEFAULTS } from '../src/settings'
import { bridge } from './dictation-fake-bridge'

// The page's own defaults, so the tests follow them.
export const DEFAULT_SETTINGS: DictationSettings = { ...PAGE_DEFAULTS }

let made: Dictation[] = []

beforeEach(() => {
  vi.useFakeTimers()
  bridge.reset()
  forgetModels()
})

afterEach(() => {
  for (const d of made) d.dispose()
  made = []
  vi.useRealTimers()
})

export function makeDictation(
  overrides: Partial<DictationSettings> = {},
  options: DictationOptions = {},
): { d: Dictation; settings: DictationSettings } {
  const settings = reactive<DictationSettings>({ ...DEFAULT_SETTINGS, ...overrides })
  const d = createDictation(settings, options)
  made.push(d)
  return { d, settings }
}

/** Lets fake time pass, running every timer and the promise work between them. */
export function pass(ms: number): Promise<void> {
  return vi.advanceTimersByTimeAsync(ms).then(() => undefined)
}

/** Lets pending answers and watchers run without moving the clock. */
export function settle(): Promise<void> {
  return pass(0)
}

/**
 * Holds the key for `heldMs` and lets go; `done` is the release's promise,
 * which settles when the dictation has been delivered or has failed.
 */
export async function holdKey(d: Dictation, heldMs: number): Promise<{ done: Promise<void> }> {
  d.onPttPress()
  await pass(heldMs)
  return { done: d.onPttRelease() }
}

/** The notifications sent so far, as [body, expireMs]. */
export function notifications(): Array<[unknown, unknown]> {
  return bridge.of('notify').map((c) => [c.args.body, c.args.expireMs])
}
