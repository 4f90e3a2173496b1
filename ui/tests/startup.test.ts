// The page's start-up as main.ts runs it: the dictation flow, the settings
// store and the update flows over one fake native side.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { createDictation } from '../src/dictation'
import { forgetModels, modelList } from '../src/models'
import { DEFAULT_SETTINGS } from '../src/settings'
import type { Settings } from '../src/settings'
import { startPage } from '../src/startup'
import { bridge } from './dictation-fake-bridge'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

let stops: Array<() => void> = []

beforeEach(() => {
  vi.useFakeTimers()
  bridge.reset()
  forgetModels()
  localStorage.clear()
  bridge.always('autostart.is_enabled', () => true)
  bridge.always('updater.check', () => null)
})

afterEach(() => {
  for (const stop of stops.splice(0)) stop()
  vi.useRealTimers()
})

async function start(overrides: Partial<Settings> = {}): Promise<Settings> {
  const settings = reactive<Settings>({ ...DEFAULT_SETTINGS, ...overrides })
  stops.push(await startPage(settings, createDictation(settings)))
  await vi.advanceTimersByTimeAsync(0)
  return settings
}

describe('page start-up', () => {
  it('subscribes first, then sends the tray state and texts, the key, its source, how long to keep the model, start at login; checks for updates 3 s later', async () => {
    await start({ pttKey: 'KEY_F9' })
    expect(bridge.log.filter((entry) => entry !== 'models_list')).toEqual([
      'listen:ptt-press',
      'listen:ptt-release',
      'listen:model_download_started',
      'listen:model_download_finished',
      'listen:model_download_failed',
      'listen:model_download_progress',
      'listen:live_text',
      'set_tray_state',
      'set_tray_texts',
      'update_ptt_key',
      'set_key_source',
      'set_model_keep',
      'autostart.is_enabled',
      // Wanted and present: enable rewrites an entry that names another program.
      'autostart.enable',
    ])
    expect(bridge.of('update_ptt_key')[0].args).toEqual({ keyName: 'KEY_F9' })
    expect(bridge.of('set_key_source')[0].args).toEqual({ source: 'auto' })
    expect(bridge.of('models_list')).toHaveLength(1)
    expect(modelList.models.slice(0, 6).map((m) => [m.name, m.sizeBytes])).toEqual([
      ['tiny', 77_700_000],
      ['base', 148_000_000],
      ['small', 488_000_000],
      ['medium', 1_530_000_000],
      ['large-v3', 3_096_000_000],
      ['parakeet-tdt-0.6b-v3', 1_255_897_319],
    ])
    await vi.advanceTimersByTimeAsync(2999)
    expect(bridge.of('updater.check')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(bridge.of('updater.check')).toHaveLength(1)
  })

  it('sends the key and syncs start at login once each at start, and once per change', async () => {
    const settings = await start()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(bridge.of('update_ptt_key').map((c) => c.args.keyName)).toEqual(['KEY_RIGHTCTRL'])
    expect(bridge.of('autostart.is_enabled')).toHaveLength(1)
    expect(bridge.of('updater.check')).toHaveLength(1)

    settings.pttKey = 'KEY_F12'
    settings.autoLaunch = false
    await vi.advanceTimersByTimeAsync(0)
    expect(bridge.of('update_ptt_key').map((c) => c.args.keyName)).toEqual(['KEY_RIGHTCTRL', 'KEY_F12'])
    expect(bridge.of('autostart.is_enabled')).toHaveLength(2)
  })

  it('a refused key stops nothing that follows it', async () => {
    bridge.failAlways('update_ptt_key', 'Tecla desconocida: KEY_F9')
    await start({ pttKey: 'KEY_F9' })
    await vi.advanceTimersByTimeAsync(3000)
    expect(bridge.names('notify', 'models_list')).toEqual([
      'set_tray_state',
      'set_tray_texts',
      'update_ptt_key',
      'set_key_source',
      'set_model_keep',
      'autostart.is_enabled',
      // Wanted and present: enable rewrites an entry that names another program.
      'autostart.enable',
      'updater.check',
    ])
  })

  it('schedules no update check with autoUpdate off', async () => {
    await start({ autoUpdate: false })
    await vi.advanceTimersByTimeAsync(10_000)
    expect(bridge.of('updater.check')).toHaveLength(0)
  })

  it('after tear-down nothing is sent: no check, no key, no start at login', async () => {
    const settings = await start()
    for (const stop of stops.splice(0)) stop()
    const sent = bridge.calls.length
    settings.pttKey = 'KEY_F12'
    settings.autoLaunch = false
    await vi.advanceTimersByTimeAsync(10_000)
    expect(bridge.calls.slice(sent)).toEqual([])
  })
})
