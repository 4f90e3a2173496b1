// The model store's list as the page learns it, and what the window makes of
// it: the quality choice (groups, English-only files by spoken language,
// hints with size, state, languages and speed), the speed text and the
// take's time estimate from the same figures.

import { beforeEach, describe, expect, it, vi } from 'vitest'
import { estimateSeconds } from '../src/dictationTexts'
import { createPageI18n } from '../src/i18n'
import {
  forgetModels,
  formatBytes,
  modelInfoFrom,
  modelList,
  modelSizeText,
  refreshModels,
  type ModelInfo,
} from '../src/models'
import { modelLabel } from '../src/engines'
import { modelOptions, modelSpeedText } from '../src/options'
import { FAKE_MODELS, bridge, fakeModel } from './dictation-fake-bridge'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

beforeEach(() => {
  bridge.reset()
  forgetModels()
})

const info = (name: string, size = 100 * 1024 * 1024, more: Record<string, unknown> = {}) =>
  modelInfoFrom(fakeModel(name, size, more)) as ModelInfo
const CATALOGUE: ModelInfo[] = FAKE_MODELS.map((m) => modelInfoFrom(m) as ModelInfo)

function answerWith(models: Array<Record<string, unknown>>, totalBytes = 0): void {
  bridge.always('models_list', () => ({ models, totalBytes }))
}

describe('asking the model store', () => {
  it('asks once for calls that overlap, then once more for those that came while it asked', async () => {
    const first = bridge.hold('models_list')
    const a = refreshModels()
    const b = refreshModels()
    const c = refreshModels()
    first.resolve({ models: [fakeModel('tiny', 77_700_000)], totalBytes: 0 })
    await Promise.all([a, b, c])
    // The second question saw the default catalogue.
    expect(bridge.of('models_list')).toHaveLength(2)
    expect(modelList.models.map((m) => m.name)).toEqual(FAKE_MODELS.map((m) => m.name))
    expect(modelList.loaded).toBe(true)
  })

  it('a failed question keeps the last list; entries without a name are left out, odd fields read safely', async () => {
    answerWith([fakeModel('small', 488_000_000, { downloaded: true, fileBytes: 488_000_000 })], 488_000_000)
    await refreshModels()
    bridge.failOnce('models_list', 'ventana cerrada')
    await refreshModels()
    expect(modelList.models.map((m) => m.name)).toEqual(['small'])
    expect(modelList.totalBytes).toBe(488_000_000)

    answerWith([{ engine: 'whisper' }, { name: 'odd', sizeBytes: -3, secondsFor5s: 'fast', languages: 'en' }])
    await refreshModels()
    expect(modelList.models).toEqual([
      {
        name: 'odd',
        engine: 'whisper',
        family: 'odd',
        englishOnly: false,
        sizeBytes: 0,
        languages: null,
        downloaded: false,
        fileBytes: null,
        verified: false,
        checkFailed: false,
        held: false,
        downloading: false,
        secondsFor5s: null,
        estimateFor5s: null,
      },
    ])
    expect(modelSizeText('odd')).toBeNull()
    expect(modelSizeText('nothing')).toBeNull()
  })
})

describe('size texts', () => {
  it.each([
    { bytes: 0, text: '0 MB' },
    { bytes: 77_700_000, text: '74 MB' },
    { bytes: 488_000_000, text: '465 MB' },
    { bytes: 1024 ** 3 - 1, text: '1024 MB' },
    { bytes: 1024 ** 3, text: '1.0 GB' },
    { bytes: 3_096_000_000, text: '2.9 GB' },
  ])('$bytes bytes: $text', ({ bytes, text }) => {
    expect(formatBytes(bytes)).toBe(text)
  })
})

describe('model names', () => {
  it.each([
    ['tiny', 'Tiny'],
    ['tiny.en', 'Tiny.en'],
    ['small-q8_0', 'Small q8_0'],
    ['large-v3', 'Large v3'],
    ['large-v3-q5_0', 'Large v3 q5_0'],
    ['large-v3-turbo', 'Large v3 Turbo'],
    ['large-v3-turbo-q5_0', 'Large v3 Turbo q5_0'],
    ['parakeet-tdt-0.6b-v3', 'Parakeet v3'],
  ])('%s is shown as %s', (name, label) => {
    expect(modelLabel(name)).toBe(label)
  })
})

describe('the quality choice', () => {
  const WHISPER_ALL = ['tiny', 'base', 'small', 'medium', 'large-v3', 'large-v3-q5_0', 'large-v3-turbo', 'large-v3-turbo-q5_0']
  // The English-only files sit after their family's own file.
  const WHISPER_EN = [
    'tiny',
    'tiny.en',
    'base',
    'base.en',
    'small',
    'small.en',
    'medium',
    'medium.en',
    'large-v3',
    'large-v3-q5_0',
    'large-v3-turbo',
    'large-v3-turbo-q5_0',
  ]
  const PARAKEET = 'parakeet-tdt-0.6b-v3'
  it.each([
    { language: 'en', chosen: 'small', names: [...WHISPER_EN, PARAKEET] },
    { language: ' EN ', chosen: 'small', names: [...WHISPER_EN, PARAKEET] },
    { language: 'es', chosen: 'small', names: [...WHISPER_ALL, PARAKEET] },
    { language: '', chosen: 'small', names: [...WHISPER_ALL, PARAKEET] },
    { language: 'ca', chosen: PARAKEET, names: [...WHISPER_ALL, PARAKEET] },
    // A chosen English-only file stays listed, so the choice shows it.
    { language: 'fr', chosen: 'base.en', names: [...WHISPER_ALL.slice(0, 2), 'base.en', ...WHISPER_ALL.slice(2), PARAKEET] },
  ])('spoken "$language", chosen $chosen', ({ language, chosen, names }) => {
    expect(modelOptions(CATALOGUE, language, chosen).map((o) => o.value)).toEqual(names)
  })

  it('groups by engine and family, Whisper first, in the store order of families', () => {
    const options = modelOptions(CATALOGUE, 'en', 'small')
    const groups = [...new Set(options.map((o) => o.group))]
    expect(groups).toEqual([
      'Whisper Tiny',
      'Whisper Base',
      'Whisper Small',
      'Whisper Medium',
      'Whisper Large v3',
      'Whisper Large v3 Turbo',
      'Parakeet',
    ])
    expect(options.filter((o) => o.group === 'Whisper Large v3 Turbo').map((o) => o.label)).toEqual([
      'Large v3 Turbo',
      'Large v3 Turbo q5_0',
    ])
  })

  it('before the store answers, lists only the chosen model', () => {
    expect(modelOptions([], 'es', 'large-v3-turbo')).toEqual([{ value: 'large-v3-turbo', label: 'Large v3 Turbo' }])
  })

  const MB = 1024 * 1024
  it.each([
    {
      model: info('tiny', 75 * MB),
      es: 'Más rápido · todos los idiomas · 75 MB · descarga al 1er uso',
      en: 'Fastest · all languages · 75 MB · downloaded on first use',
    },
    {
      // On disk: the file's own size, and the speed measured here.
      model: info('small', 465 * MB, { downloaded: true, fileBytes: 466 * MB, verified: true, secondsFor5s: 1.24, estimateFor5s: 2.9 }),
      es: 'todos los idiomas · 466 MB · ✓ descargado · unos 1,2 s por dictado de 5 s en este equipo',
      en: 'all languages · 466 MB · ✓ downloaded · about 1.2 s for a 5 s dictation here',
    },
    {
      model: info('large-v3-turbo-q5_0', 547 * MB, { estimateFor5s: 12.4 }),
      es: 'todos los idiomas · 547 MB · descarga al 1er uso · ≈ 12 s por 5 s (estimación, equipo de 2 núcleos)',
      en: 'all languages · 547 MB · downloaded on first use · ≈ 12 s for 5 s (estimate, 2-core machine)',
    },
    {
      model: info('base.en', 142 * MB),
      es: 'solo inglés · 142 MB · descarga al 1er uso',
      en: 'English only · 142 MB · downloaded on first use',
    },
    {
      model: info('parakeet-tdt-0.6b-v3', 0),
      es: '25 idiomas europeos (sin catalán) · descarga al 1er uso',
      en: '25 European languages (not Catalan) · downloaded on first use',
    },
  ])('hint of $model.name', ({ model, es, en }) => {
    const english = createPageI18n('en').global
    expect(modelOptions([model], 'en', 'small')[0].hint).toBe(es)
    expect(modelOptions([model], 'en', 'small', english.t, 'en')[0].hint).toBe(en)
  })
})

describe('speed texts', () => {
  it.each([
    { secondsFor5s: 0.84, estimateFor5s: 3.1, locale: 'en', text: 'about 0.8 s for a 5 s dictation here' },
    { secondsFor5s: 14.6, estimateFor5s: null, locale: 'en', text: 'about 15 s for a 5 s dictation here' },
    { secondsFor5s: null, estimateFor5s: 3.1, locale: 'en', text: '≈ 3.1 s for 5 s (estimate, 2-core machine)' },
    { secondsFor5s: null, estimateFor5s: 3.1, locale: 'de', text: '≈ 3,1 s für 5 s (Schätzung, Rechner mit 2 Kernen)' },
    { secondsFor5s: 2, estimateFor5s: null, locale: 'fr', text: 'environ 2 s pour une dictée de 5 s sur cet ordinateur' },
    { secondsFor5s: null, estimateFor5s: null, locale: 'en', text: null },
  ])('measured $secondsFor5s, estimate $estimateFor5s ($locale): $text', ({ secondsFor5s, estimateFor5s, locale, text }) => {
    const t = createPageI18n(locale as 'en').global.t
    expect(modelSpeedText({ secondsFor5s, estimateFor5s }, t, locale)).toBe(text)
  })
})

describe('the take time estimate', () => {
  it.each([
    // Measured here: scaled to the take, halves up, at least 1.
    { model: { secondsFor5s: 1.2, estimateFor5s: 9 }, duration: 5, estimate: 1 },
    { model: { secondsFor5s: 1.25, estimateFor5s: null }, duration: 10, estimate: 3 },
    { model: { secondsFor5s: 1.2, estimateFor5s: null }, duration: 30, estimate: 7 },
    { model: { secondsFor5s: 0.1, estimateFor5s: null }, duration: 3, estimate: 1 },
    // Not used yet: the benchmark's figure.
    { model: { secondsFor5s: null, estimateFor5s: 12.4 }, duration: 5, estimate: 12 },
    { model: { secondsFor5s: null, estimateFor5s: 12.4 }, duration: 2, estimate: 5 },
    // Neither: the model's factor (small: 0.6).
    { model: { secondsFor5s: null, estimateFor5s: null }, duration: 5, estimate: 3 },
    { model: null, duration: 5, estimate: 3 },
  ])('$model, $duration s: about $estimate s', async ({ model, duration, estimate }) => {
    if (model) answerWith([fakeModel('small', 488_000_000, model)])
    await refreshModels()
    expect(estimateSeconds(duration, 'small')).toBe(estimate)
  })
})
