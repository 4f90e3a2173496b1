// The stored record's repair and the storage's states: a record read with
// wrong values, nothing stored, storage that cannot be read, writes that
// fail or would pass the quota, and what the window says of each.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import SettingsNotice from '../src/components/SettingsNotice.vue'
import { createPageI18n, type LocaleCode } from '../src/i18n'
import {
  DEFAULT_SETTINGS,
  SETTINGS_STORAGE_KEY,
  createSettings,
  settingsFrom,
  watchSettings,
  type Settings,
} from '../src/settings'
import {
  DAMAGED_SETTINGS_KEY,
  STORAGE_QUOTA_BYTES,
  WRITE_RETRY_MS,
  openStoredText,
  settingsStorage,
} from '../src/settingsStorage'
import { bridge } from './dictation-fake-bridge'
import { restoreStorage, spyOnStorage } from './storage'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

const stored = () => JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY) ?? 'null')
const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

let stops: Array<() => void> = []
let wrapper: VueWrapper | undefined

function start(settings: Settings = createSettings()): Settings {
  stops.push(watchSettings(settings, { saveDelayMs: 0 }))
  return settings
}

function notice(locale: LocaleCode = 'es'): string {
  wrapper?.unmount()
  wrapper = mount(SettingsNotice, { global: { plugins: [createPageI18n(locale)] } })
  return wrapper.text()
}

beforeEach(() => {
  localStorage.clear()
})

afterEach(() => {
  stops.forEach((stop) => stop())
  stops = []
  wrapper?.unmount()
  wrapper = undefined
  restoreStorage()
  bridge.reset()
  vi.useRealTimers()
})

describe('repairing a stored record', () => {
  // Each row: a stored member that fails its field's check; it takes its
  // default, and the window names it.
  const wrong: Array<[field: keyof Settings, value: unknown, label: string]> = [
    // A map here failed every dictation in the recogniser's argument check.
    ['whisperInitialPrompt', { es: 'Kubernetes' }, '📝 Vocabulario personalizado'],
    ['whisperModel', 3, 'Calidad'],
    ['whisperModel', '../../etc/passwd', 'Calidad'],
    ['whisperWindow', 1, 'Ventana de reconocimiento'],
    ['whisperWindow', 'half', 'Ventana de reconocimiento'],
    ['whisperLanguage', ['es'], 'Idioma origen'],
    ['whisperTask', 'summarise', 'Salida'],
    ['pttKey', 97, 'Tecla activación'],
    ['autotype', 'yes', 'Auto-pegar tras transcribir'],
    ['whisperVad', 1, 'Filtro VAD (recorta silencios)'],
    ['keepModel', 'forever', 'Mantener el modelo en memoria'],
    ['pttSource', null, 'Origen de la tecla'],
    ['historyRetention', 50, 'Guardar dictados'],
    ['replacements', 'a => b', 'Reemplazos'],
    ['whisperBin', { path: '/bin/sh' }, 'whisperBin'],
  ]
  it.each(wrong)('%s stored as %j takes its default, the rest is kept', (field, value, label) => {
    localStorage.setItem(
      SETTINGS_STORAGE_KEY,
      JSON.stringify({ autoPrefix: 'Hola', whisperModel: 'tiny', fromTheFuture: 1, [field]: value }),
    )
    const settings = start()
    expect(settings[field]).toEqual(DEFAULT_SETTINGS[field])
    expect(settings).toMatchObject({ autoPrefix: 'Hola', fromTheFuture: 1 })
    if (field !== 'whisperModel') expect(settings.whisperModel).toBe('tiny')
    // Written back repaired at start.
    expect(stored()[field]).toEqual(DEFAULT_SETTINGS[field])
    expect(stored().autoPrefix).toBe('Hola')
    expect(settingsStorage.reset).toEqual([field])
    expect(notice()).toContain(`Tenían un valor no válido y vuelven al predeterminado: ${label}.`)
  })

  it('names every reset setting once, in the window language, and the notice can be closed', async () => {
    localStorage.setItem(
      SETTINGS_STORAGE_KEY,
      JSON.stringify({
        whisperInitialPrompt: { a: 1 },
        copyClipboard: 'no',
        replacements: [{ heard: 'mi correo', written: 'a@b.es' }, { heard: 3 }],
      }),
    )
    const settings = start()
    expect(settings.replacements).toEqual([{ heard: 'mi correo', written: 'a@b.es' }])
    expect(notice('en')).toContain(
      'These had an invalid value and are back to their default: 📝 Custom vocabulary, Copy to clipboard, Replacements.',
    )
    await wrapper!.find('button').trigger('click')
    expect(wrapper!.text()).toBe('')
  })

  it('puts a stored text that is no record aside before the defaults replace it', () => {
    localStorage.setItem(SETTINGS_STORAGE_KEY, '{"autoPrefix": "Hola"')
    start()
    expect(stored()).toEqual({ ...DEFAULT_SETTINGS, replacements: [] })
    expect(localStorage.getItem(DAMAGED_SETTINGS_KEY)).toBe('{"autoPrefix": "Hola"')
    expect(notice()).toContain('Los ajustes guardados estaban dañados')
  })
})

describe('storage that cannot be read', () => {
  const record = JSON.stringify({ autoPrefix: 'Hola', whisperModel: 'tiny' })

  it('never writes over the stored record when reading it throws', async () => {
    localStorage.setItem(SETTINGS_STORAGE_KEY, record)
    spyOnStorage('getItem', () => {
      throw new DOMException('The operation is insecure.', 'SecurityError')
    })
    const setItem = spyOnStorage('setItem')
    const settings = start()
    expect(settings).toMatchObject({ autoPrefix: '', whisperModel: 'small' })
    settings.autoPrefix = 'cambio'
    await settle()
    expect(setItem).not.toHaveBeenCalled()
    restoreStorage()
    expect(localStorage.getItem(SETTINGS_STORAGE_KEY)).toBe(record)
    expect(notice()).toContain(
      '⚠️ Los ajustes guardados no se pueden leer: The operation is insecure.. Se usan los predeterminados',
    )
  })

  it.each([
    {
      name: 'uses the record the native side read, and writes nothing',
      state: { available: false, reason: 'la carpeta de datos /d está llena', settings: record, locale: 'fr' },
      expected: { autoPrefix: 'Hola', whisperModel: 'tiny' },
      writes: 0,
      text: '⚠️ Les réglages ne peuvent pas être enregistrés : la carpeta de datos /d está llena.',
    },
    {
      name: 'uses the defaults when the native side read none, and writes nothing',
      state: { available: false, reason: 'no se puede escribir en /d', settings: null, locale: null },
      expected: { autoPrefix: '', whisperModel: 'small' },
      writes: 0,
      text: '⚠️ Les réglages enregistrés ne peuvent pas être lus : no se puede escribir en /d.',
    },
    {
      name: 'takes nothing stored as a first start when the storage is on disk',
      state: { available: true, reason: '', settings: null, locale: null },
      expected: { autoPrefix: '', whisperModel: 'small' },
      writes: 1,
      text: '',
    },
  ])('with nothing in local storage: $name', async ({ state, expected, writes, text }) => {
    bridge.once('storage.state', () => state)
    const loaded = settingsFrom(await openStoredText())
    expect(loaded.locale ?? null).toBe(state.locale)
    const setItem = spyOnStorage('setItem')
    const settings = start(createSettings(loaded))
    settings.autoSuffix = '.'
    await settle()
    expect(settings).toMatchObject(expected)
    expect(setItem.mock.calls.length > 0 ? 1 : 0).toBe(writes)
    if (text) expect(notice('fr')).toContain(text)
    else expect(notice('fr')).toBe('')
  })

  it('does not ask the native side when a record is stored', async () => {
    localStorage.setItem(SETTINGS_STORAGE_KEY, record)
    expect(await openStoredText()).toEqual({ kind: 'stored', text: record })
    expect(bridge.of('storage.state')).toEqual([])
  })
})

describe('writes that fail', () => {
  it('says so and tries again until the write works', async () => {
    vi.useFakeTimers()
    const settings = start()
    let full = true
    const setItem = spyOnStorage('setItem', function (this: Storage, key: string, value: string) {
      if (full) throw new DOMException('No space left on device', 'UnknownError')
      setItem.mockRestore()
      localStorage.setItem(key, value)
    })
    settings.autoPrefix = 'Hola'
    await vi.advanceTimersByTimeAsync(0)
    expect(notice()).toContain('⚠️ No se han podido guardar los ajustes: No space left on device.')
    full = false
    await vi.advanceTimersByTimeAsync(WRITE_RETRY_MS)
    expect(stored().autoPrefix).toBe('Hola')
    expect(notice()).toBe('')
  })

  it.each([
    {
      name: 'the record would pass the quota (refused before the write)',
      grow: (settings: Settings) => {
        // Characters outside Latin-1 count two bytes each.
        settings.whisperInitialPrompt = '€'.repeat(STORAGE_QUOTA_BYTES / 2)
      },
    },
    {
      name: 'the storage refuses it for the quota',
      grow: (settings: Settings) => {
        spyOnStorage('setItem', () => {
          throw new DOMException('The quota has been exceeded.', 'QuotaExceededError')
        })
        settings.whisperInitialPrompt = 'algo más'
      },
    },
  ])('keeps the old record and says why when $name', async ({ grow }) => {
    localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ autoPrefix: 'Hola' }))
    const settings = start()
    const before = localStorage.getItem(SETTINGS_STORAGE_KEY)
    grow(settings)
    await settle()
    expect(localStorage.getItem(SETTINGS_STORAGE_KEY)).toBe(before)
    expect(notice()).toMatch(/^⚠️ Los ajustes ocupan \d+\.\d MB y el almacenamiento admite 5\.0 MB/)
    // The change stays in the window; a record that fits again is written.
    restoreStorage()
    settings.whisperInitialPrompt = 'corto'
    await settle()
    expect(stored()).toMatchObject({ autoPrefix: 'Hola', whisperInitialPrompt: 'corto' })
    expect(notice()).toBe('')
  })
})
