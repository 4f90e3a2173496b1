// Model sizes as the page learns them from the native model store, and the
// option hints built from them.

import { beforeEach, describe, expect, it, vi } from 'vitest'
import { fetchModelSize, forgetModelSizes, formatBytes, loadModelSizes, modelSizeText } from '../src/modelSizes'
import { MODEL_NAMES, modelOptions } from '../src/options'
import { bridge } from './dictation-fake-bridge'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

beforeEach(() => {
  bridge.reset()
  forgetModelSizes()
})

describe('asking the model store', () => {
  it('asks once per name, however often and however soon it is asked again', async () => {
    await Promise.all([fetchModelSize('small'), fetchModelSize('small'), loadModelSizes(MODEL_NAMES)])
    await fetchModelSize('small')
    expect(bridge.of('whisper_model_size').map((c) => c.args.size)).toEqual([
      'small',
      'tiny',
      'base',
      'medium',
      'large-v3',
      'parakeet-tdt-0.6b-v3',
    ])
  })

  it('a name the store does not know has no size text', async () => {
    expect(await fetchModelSize('enorme')).toBe(0)
    expect(modelSizeText('enorme')).toBeNull()
  })

  it('a failed question gives no size and is asked again next time', async () => {
    bridge.failOnce('whisper_model_size', 'ventana cerrada')
    expect(await fetchModelSize('tiny')).toBe(0)
    expect(modelSizeText('tiny')).toBeNull()
    expect(await fetchModelSize('tiny')).toBe(77_700_000)
    expect(modelSizeText('tiny')).toBe('74 MB')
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

describe('model option hints', () => {
  it('carry the store sizes once they are known, and leave them out before', async () => {
    expect(modelOptions(modelSizeText).map((o) => o.hint)).toEqual([
      'Más rápido · descarga al 1er uso',
      'descarga al 1er uso',
      'descarga al 1er uso',
      'Recomendado · descarga al 1er uso',
      'Máxima calidad · descarga al 1er uso',
      '25 idiomas europeos (sin catalán) · descarga al 1er uso',
    ])
    await loadModelSizes(MODEL_NAMES)
    expect(modelOptions(modelSizeText).map((o) => [o.value, o.label, o.hint])).toEqual([
      ['tiny', 'Tiny', 'Más rápido · 74 MB · descarga al 1er uso'],
      ['base', 'Base', '141 MB · descarga al 1er uso'],
      ['small', 'Small', '465 MB · descarga al 1er uso'],
      ['medium', 'Medium', 'Recomendado · 1.4 GB · descarga al 1er uso'],
      ['large-v3', 'Large v3', 'Máxima calidad · 2.9 GB · descarga al 1er uso'],
      [
        'parakeet-tdt-0.6b-v3',
        'Parakeet v3',
        '25 idiomas europeos (sin catalán) · 1.2 GB · descarga al 1er uso',
      ],
    ])
  })
})
