import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import {
  DEFAULT_SETTINGS,
  SETTINGS_STORAGE_KEY,
  createSettings,
  loadSettings,
  watchSettings,
} from '../src/settings'
import { fakeNative, settle, type FakeNative } from './native'
import { restoreStorage, spyOnStorage } from './storage'

const FIELD_ORDER = [
  'whisperBin',
  'modelPath',
  'whisperModel',
  'whisperLanguage',
  'whisperTask',
  'whisperVad',
  'whisperInitialPrompt',
  'autoPrefix',
  'autoSuffix',
  'pttKey',
  'copyClipboard',
  'autotype',
  'typewriter',
  'pasteShortcut',
  'showStatusTags',
  'autoLaunch',
  'autoUpdate',
  'historyRetention',
  'audioDevice',
  'keepModel',
  'whisperWindow',
  'pttSource',
  'pttMode',
  'spokenPunctuation',
  'removeFillers',
  'replacements',
]

// The defaults written out here, not read from the module, so that a changed
// default fails a test.
const DEFAULTS = {
  whisperBin: '',
  modelPath: '',
  whisperModel: 'small',
  whisperLanguage: 'es',
  whisperTask: 'transcribe',
  whisperVad: false,
  whisperInitialPrompt: '',
  autoPrefix: '',
  autoSuffix: '',
  pttKey: 'KEY_RIGHTCTRL',
  copyClipboard: true,
  autotype: true,
  typewriter: false,
  pasteShortcut: 'auto',
  showStatusTags: true,
  autoLaunch: true,
  autoUpdate: true,
  historyRetention: '50',
  audioDevice: '',
  keepModel: '5m',
  whisperWindow: 'fitted',
  pttSource: 'auto',
  pttMode: 'hold',
  spokenPunctuation: false,
  removeFillers: false,
  replacements: [],
}

function stored(): Record<string, unknown> {
  return JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY) ?? 'null')
}

let native: FakeNative
let stops: Array<() => void>

beforeEach(() => {
  localStorage.clear()
  native = fakeNative()
  stops = []
})

afterEach(async () => {
  stops.forEach((stop) => stop())
  await settle()
  native.stop()
  restoreStorage()
})

// Writes wait for a burst of changes to end: 0 ms here, where timing is not
// the point, so that settle() sees them.
function start(saveDelayMs = 0) {
  const settings = createSettings()
  stops.push(watchSettings(settings, { saveDelayMs }))
  return settings
}

describe('loadSettings', () => {
  const cases: Array<{ name: string; storedText: string | null; expected: Record<string, unknown> }> = [
    { name: 'nothing stored gives the defaults', storedText: null, expected: { ...DEFAULTS } },
    {
      name: 'an older record gets the new fields and keeps the rest',
      storedText: JSON.stringify({ whisperModel: 'tiny', pttKey: 'KEY_F12', copyClipboard: false }),
      expected: { ...DEFAULTS, whisperModel: 'tiny', pttKey: 'KEY_F12', copyClipboard: false },
    },
    {
      name: 'a model or key this version does not list is kept, unknown members too',
      storedText: JSON.stringify({ whisperModel: 'large-v3-turbo', pttKey: 'KEY_F13', fromTheFuture: [1, 2] }),
      expected: { ...DEFAULTS, whisperModel: 'large-v3-turbo', pttKey: 'KEY_F13', fromTheFuture: [1, 2] },
    },
    {
      name: 'the replacement rules keep their order; a damaged entry is dropped',
      storedText: JSON.stringify({
        replacements: [{ heard: 'mi correo', written: 'a@b.es' }, { heard: 3 }, { heard: 'eh', written: '' }],
      }),
      expected: {
        ...DEFAULTS,
        replacements: [
          { heard: 'mi correo', written: 'a@b.es' },
          { heard: 'eh', written: '' },
        ],
      },
    },
    { name: 'replacement rules that are not a list read as none', storedText: '{"replacements":"a => b"}', expected: { ...DEFAULTS } },
    { name: 'text that is not JSON gives the defaults', storedText: '{whisperModel: tiny', expected: { ...DEFAULTS } },
    { name: 'JSON null gives the defaults', storedText: 'null', expected: { ...DEFAULTS } },
    // Spreading these would add members "0", "1", ... to the record.
    { name: 'a JSON string gives the defaults', storedText: '"tiny"', expected: { ...DEFAULTS } },
    { name: 'a JSON array gives the defaults', storedText: '["tiny"]', expected: { ...DEFAULTS } },
  ]
  it.each(cases)('$name', ({ storedText, expected }) => {
    if (storedText !== null) localStorage.setItem(SETTINGS_STORAGE_KEY, storedText)
    expect(loadSettings()).toEqual(expected)
  })

  it('gives the defaults when storage cannot be read', () => {
    localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ whisperModel: 'tiny' }))
    spyOnStorage('getItem', () => {
      throw new Error('SecurityError')
    })
    expect(loadSettings()).toEqual({ ...DEFAULTS })
  })

  it('returns a fresh record each time', () => {
    const a = loadSettings()
    a.whisperModel = 'tiny'
    a.replacements.push({ heard: 'x', written: 'y' })
    expect(loadSettings()).toEqual(DEFAULTS)
    expect(DEFAULT_SETTINGS).toEqual(DEFAULTS)
  })
})

describe('saving', () => {
  it('writes the defaults in order right after the first start', async () => {
    start()
    await nextTick()
    expect(Object.keys(stored())).toEqual(FIELD_ORDER)
    expect(stored()).toEqual({ ...DEFAULTS })
  })

  it('writes an older record back whole at start, with the new fields at their defaults', async () => {
    localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ autoPrefix: 'Hola', typewriter: true }))
    start()
    await nextTick()
    expect(Object.keys(stored())).toEqual(FIELD_ORDER)
    expect(stored()).toMatchObject({
      autoPrefix: 'Hola',
      typewriter: true,
      autoUpdate: true,
      autoLaunch: true,
      audioDevice: '',
    })
  })

  it('replaces stored text that is not JSON at start', async () => {
    localStorage.setItem(SETTINGS_STORAGE_KEY, 'not json at all')
    start()
    await nextTick()
    expect(stored()).toEqual({ ...DEFAULTS })
  })

  it('carries an unknown member after the known ones through later saves', async () => {
    localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ themeColour: 'teal', whisperModel: 'base' }))
    const settings = start()
    await nextTick()
    settings.whisperModel = 'medium'
    await settle()
    settings.autoSuffix = '.'
    await settle()
    expect(stored()).toMatchObject({ themeColour: 'teal', whisperModel: 'medium', autoSuffix: '.' })
    expect(Object.keys(stored())).toEqual([...FIELD_ORDER, 'themeColour'])
  })

  it('writes the first change at once and a burst of them once it is over', async () => {
    const settings = start(60)
    await nextTick()
    const writes: string[] = []
    spyOnStorage('setItem', (key, value) => {
      if (key === SETTINGS_STORAGE_KEY) writes.push(JSON.parse(value).autoPrefix)
    })
    for (const text of ['H', 'Ho', 'Hol', 'Hola']) {
      settings.autoPrefix = text
      await nextTick()
    }
    expect(writes).toEqual(['H'])
    await new Promise((resolve) => setTimeout(resolve, 120))
    expect(writes).toEqual(['H', 'Hola'])
  })

  it('writes changes made in one script step once', async () => {
    const settings = start()
    await nextTick()
    const setItem = spyOnStorage('setItem')
    settings.autotype = false
    settings.typewriter = true
    settings.whisperLanguage = ''
    await nextTick()
    expect(setItem).toHaveBeenCalledTimes(1)
    expect(stored()).toMatchObject({ autotype: false, typewriter: true, whisperLanguage: '' })
  })

  it.each([
    { name: 'the window is hidden', end: () => {
      Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true })
      document.dispatchEvent(new Event('visibilitychange'))
    } },
    { name: 'the page goes', end: () => window.dispatchEvent(new Event('pagehide')) },
    { name: 'the app quits', end: () => window.dispatchEvent(new Event('quedra:quit')) },
  ])('writes what waits at once when $name', async ({ end }) => {
    const settings = start(10_000)
    await nextTick()
    settings.autoPrefix = 'a'
    await nextTick()
    settings.autoPrefix = 'ab'
    await nextTick()
    expect(stored().autoPrefix).toBe('a')
    end()
    delete (document as { visibilityState?: string }).visibilityState
    expect(stored().autoPrefix).toBe('ab')
  })
})

describe('watchers that reach the native side', () => {
  it('sends the stored key at start and every new key after it', async () => {
    localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ pttKey: 'KEY_F12' }))
    const settings = start()
    await settle()
    settings.pttKey = 'KEY_PAUSE'
    await settle()
    expect(native.calls.filter((c) => c.name === 'update_ptt_key')).toEqual([
      { name: 'update_ptt_key', args: { keyName: 'KEY_F12' } },
      { name: 'update_ptt_key', args: { keyName: 'KEY_PAUSE' } },
    ])
  })

  it('sends the key source at start and after every change', async () => {
    localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ pttSource: 'evdev' }))
    const settings = start()
    await settle()
    settings.pttSource = 'auto'
    await settle()
    expect(native.calls.filter((c) => c.name === 'set_key_source')).toEqual([
      { name: 'set_key_source', args: { source: 'evdev' } },
      { name: 'set_key_source', args: { source: 'auto' } },
    ])
  })

  it('ignores a refused key and still sends the next one', async () => {
    native.failWith('update_ptt_key', 'Unknown key: KEY_NOPE')
    const settings = start()
    settings.pttKey = 'KEY_NOPE'
    await settle()
    settings.pttKey = 'KEY_INSERT'
    await settle()
    const keys = native.calls.filter((c) => c.name === 'update_ptt_key').map((c) => c.args.keyName)
    expect(keys).toEqual(['KEY_RIGHTCTRL', 'KEY_NOPE', 'KEY_INSERT'])
  })

  it('sends how long to keep the model, with the chosen model, at start and after a change of either', async () => {
    localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ keepModel: 'always', whisperModel: 'base' }))
    const settings = start()
    await settle()
    settings.keepModel = 'off'
    await settle()
    settings.whisperModel = 'tiny'
    await settle()
    settings.autoPrefix = 'Hola'
    await settle()
    expect(native.calls.filter((c) => c.name === 'set_model_keep')).toEqual([
      { name: 'set_model_keep', args: { keep: 'always', model: 'base' } },
      { name: 'set_model_keep', args: { keep: 'off', model: 'base' } },
      { name: 'set_model_keep', args: { keep: 'off', model: 'tiny' } },
    ])
    expect(stored()).toMatchObject({ keepModel: 'off', whisperModel: 'tiny' })
  })

  it.each([
    ['whisperTask', 'translate'],
    ['whisperVad', true],
    ['whisperInitialPrompt', 'Kubernetes, ¿vale?'],
    ['whisperWindow', 'full'],
    ['pttMode', 'toggle'],
  ])('stores a change of %s and sends nothing', async (field, value) => {
    const settings = start()
    await settle()
    native.calls.length = 0
    settings[field] = value
    await settle()
    expect(native.calls).toEqual([])
    expect(stored()[field]).toEqual(value)
  })
})
