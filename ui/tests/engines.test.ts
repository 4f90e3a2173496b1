// The two recognition engines as the page treats them: which model and
// spoken language can be recognised (and the reason shown when not), what a
// recognition is sent with, and that a refused dictation records and sends
// nothing but says why.

import { describe, expect, it, vi } from 'vitest'
import { PARAKEET_MODEL, coversLanguage, recognitionRefusal } from '../src/engines'
import { createPageI18n, setPageTexts } from '../src/i18n'
import { recognitionArgs } from '../src/transcriptionQueue'
import { bridge } from './dictation-fake-bridge'
import { DEFAULT_SETTINGS, holdKey, makeDictation, notifications, pass } from './dictation-setup'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

const CATALAN_NOTE = 'Parakeet v3 no reconoce el catalán: elige un modelo Whisper u otro idioma de origen.'

describe('model and spoken language', () => {
  it.each([
    { model: 'small', language: 'ca', refused: false },
    { model: 'large-v3', language: 'ca', refused: false },
    { model: PARAKEET_MODEL, language: 'ca', refused: true },
    { model: PARAKEET_MODEL, language: 'CA', refused: true },
    { model: PARAKEET_MODEL, language: 'es', refused: false },
    { model: PARAKEET_MODEL, language: 'pt', refused: false },
    { model: PARAKEET_MODEL, language: 'de', refused: false },
    { model: PARAKEET_MODEL, language: 'ja', refused: true },
    { model: PARAKEET_MODEL, language: '', refused: false },
    { model: PARAKEET_MODEL, language: 'auto', refused: false },
    // The English-only files hear English alone (the model store refuses the rest too).
    { model: 'small.en', language: 'en', refused: false },
    { model: 'tiny.en', language: 'EN', refused: false },
    { model: 'small.en', language: '', refused: false },
    { model: 'small.en', language: 'es', refused: true },
    { model: 'medium.en', language: 'ca', refused: true },
  ])('$model with "$language": refused $refused', ({ model, language, refused }) => {
    const settings = { whisperModel: model, whisperLanguage: language }
    expect(coversLanguage(model, language)).toBe(!refused)
    expect(recognitionRefusal(settings) !== null).toBe(refused)
  })

  it.each([
    { locale: 'es', note: CATALAN_NOTE },
    { locale: 'ca', note: 'Parakeet v3 no reconeix l’idioma català: tria un model Whisper o un altre idioma d’origen.' },
    { locale: 'en', note: 'Parakeet v3 does not recognise Catalan: choose a Whisper model or another source language.' },
    { locale: 'fr', note: 'Parakeet v3 ne reconnaît pas la langue choisie (catalan) : choisissez un modèle Whisper ou une autre langue source.' },
    { locale: 'it', note: 'Parakeet v3 non riconosce la lingua scelta (catalano): scegli un modello Whisper o un’altra lingua di origine.' },
    { locale: 'de', note: 'Parakeet v3 erkennt kein Katalanisch: Wählen Sie ein Whisper-Modell oder eine andere Ausgangssprache.' },
  ] as const)('names the language in the window language ($locale)', ({ locale, note }) => {
    const i18n = createPageI18n(locale)
    setPageTexts(i18n)
    try {
      expect(recognitionRefusal({ whisperModel: PARAKEET_MODEL, whisperLanguage: 'ca' })).toBe(note)
    } finally {
      setPageTexts(null)
    }
  })

  it.each([
    { locale: 'es', note: 'Small.en solo reconoce inglés, no español: elige el mismo modelo sin «.en» o el inglés como idioma de origen.' },
    { locale: 'en', note: 'Small.en only recognises English, not Spanish: choose the same model without “.en” or English as the source language.' },
    { locale: 'de', note: 'Small.en erkennt nur Englisch, kein Spanisch: Wähle dasselbe Modell ohne „.en“ oder Englisch als Ausgangssprache.' },
  ] as const)('says an English-only file hears English alone ($locale)', ({ locale, note }) => {
    setPageTexts(createPageI18n(locale))
    try {
      expect(recognitionRefusal({ whisperModel: 'small.en', whisperLanguage: 'es' })).toBe(note)
    } finally {
      setPageTexts(null)
    }
  })

  it('sends neither translation nor the vocabulary to Parakeet, and keeps both stored for Whisper', () => {
    const settings = {
      ...DEFAULT_SETTINGS,
      whisperModel: PARAKEET_MODEL,
      whisperLanguage: 'fr',
      whisperTask: 'translate',
      whisperInitialPrompt: 'Irune Calvet',
    }
    expect(recognitionArgs(settings)).toMatchObject({ model: PARAKEET_MODEL, task: 'transcribe', initialPrompt: '' })
    expect([settings.whisperTask, settings.whisperInitialPrompt]).toEqual(['translate', 'Irune Calvet'])
    expect(recognitionArgs({ ...settings, whisperModel: 'small' })).toMatchObject({
      task: 'translate',
      initialPrompt: 'Irune Calvet',
    })
  })
})

describe('a dictation the model cannot recognise', () => {
  it('records nothing at the key and says why in the box, the toast and a notification', async () => {
    const { d, settings } = makeDictation({ whisperModel: PARAKEET_MODEL, whisperLanguage: 'ca' })
    d.onPttPress()
    await pass(1000)
    await d.onPttRelease()
    expect(bridge.of('start_recording_continuous')).toEqual([])
    expect(bridge.of('transcribe_local')).toEqual([])
    expect(d.state.recording).toBe(false)
    expect(d.state.lastText).toBe(`❌ ${CATALAN_NOTE}`)
    expect([d.toast.text, d.toast.style]).toEqual([CATALAN_NOTE, 'error'])
    expect(notifications()).toEqual([[CATALAN_NOTE, 10000]])
    // Another spoken language (or a Whisper model) dictates again.
    settings.whisperLanguage = 'es'
    await (await holdKey(d, 1000)).done
    expect(bridge.of('start_recording_continuous')).toHaveLength(1)
    expect(bridge.of('transcribe_local')[0].args).toMatchObject({ model: PARAKEET_MODEL, language: 'es' })
  })

  it('in toggle mode with presses only (a compositor binding), the press after the change dictates', async () => {
    const { d, settings } = makeDictation({ whisperModel: PARAKEET_MODEL, whisperLanguage: 'ca', pttMode: 'toggle' })
    await d.start()
    bridge.emit('ptt-press')
    await pass(1000)
    expect(d.state.lastText).toBe(`❌ ${CATALAN_NOTE}`)
    settings.whisperLanguage = 'it'
    bridge.emit('ptt-press')
    await pass(1000)
    expect(bridge.of('start_recording_continuous')).toHaveLength(1)
    expect(d.state.recording).toBe(true)
    bridge.emit('ptt-press')
    await pass(1000)
    expect(bridge.of('transcribe_local')[0].args).toMatchObject({ language: 'it' })
  })

  it('a take recorded before the change is not sent, and is offered for a retry', async () => {
    const kept: string[] = []
    const { d, settings } = makeDictation(
      { whisperModel: PARAKEET_MODEL, whisperLanguage: 'es' },
      { keepFailedTake: async (failed) => (kept.push(failed.error), true) },
    )
    d.onPttPress()
    await pass(1000)
    settings.whisperLanguage = 'ca'
    await d.onPttRelease()
    expect(bridge.of('transcribe_local')).toEqual([])
    expect(kept).toEqual([CATALAN_NOTE])
    expect(bridge.of('discard_recording')).toEqual([])
    await expect(d.retryTake('/tmp/kept.wav', 3)).rejects.toThrow(CATALAN_NOTE)
    expect(bridge.of('transcribe_local')).toEqual([])
  })

  it('the test recording does not record five seconds for nothing', async () => {
    const { d } = makeDictation({ whisperModel: PARAKEET_MODEL, whisperLanguage: 'ca' })
    await d.runTestRecording()
    expect(bridge.of('start_recording')).toEqual([])
    expect(d.state.lastText).toBe(`❌ ${CATALAN_NOTE}`)
  })
})
