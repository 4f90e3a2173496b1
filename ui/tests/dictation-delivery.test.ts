// How a text is joined and delivered, and the buttons of the last-transcription box.

import { describe, expect, it, vi } from 'vitest'
import { bridge } from './dictation-fake-bridge'
import { holdKey, makeDictation, pass, settle } from './dictation-setup'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

describe('prefix and suffix', () => {
  it.each([
    { prefix: '', suffix: '', text: 'que tal', joined: 'que tal' },
    { prefix: 'Hola', suffix: '', text: 'que tal', joined: 'Hola que tal' },
    { prefix: '', suffix: 'Saludos.', text: 'que tal', joined: 'que tal Saludos.' },
    { prefix: 'A', suffix: 'B', text: 'x', joined: 'A x B' },
    { prefix: 'A', suffix: 'B', text: '', joined: 'A  B' },
    { prefix: ' A ', suffix: '', text: 'x', joined: ' A  x' },
    { prefix: undefined, suffix: 'B', text: 'x', joined: 'x B' },
  ])('"$prefix" + "$text" + "$suffix" gives "$joined"', ({ prefix, suffix, text, joined }) => {
    const { d } = makeDictation({ autoPrefix: prefix as string, autoSuffix: suffix })
    expect(d.joinAutoText(text)).toBe(joined)
  })

  it.each([
    { prefix: 'Hola', suffix: '', answer: '  que tal \n', delivered: 'Hola que tal' },
    { prefix: 'Hola', suffix: 'adiós', answer: ' \n ', delivered: 'Hola  adiós' },
  ])('the transcription "$answer" is trimmed, joined and delivered as "$delivered"', async (c) => {
    const { d } = makeDictation({ autoPrefix: c.prefix, autoSuffix: c.suffix })
    bridge.once('transcribe_local', () => c.answer)
    await (await holdKey(d, 1000)).done
    expect(bridge.of('paste_at_cursor')[0].args).toEqual({ text: c.delivered, keepInClipboard: true })
    expect(d.state.lastText).toBe(c.delivered)
    expect(d.state.lastTranscription).toBe(c.delivered)
  })
})

type Row = {
  name: string
  autotype: boolean
  typewriter: boolean
  copyClipboard: boolean
  fail?: string[]
  fallback?: boolean
  sent: string[]
  toast: [string, string] | null
}

const TEXT = 'hola mundo'

describe('delivery paths', () => {
  it.each<Row>([
    {
      name: 'typewriter',
      autotype: true,
      typewriter: true,
      copyClipboard: true,
      sent: ['type_text_typewriter'],
      toast: null,
    },
    {
      name: 'typewriter failing falls back to paste',
      autotype: true,
      typewriter: true,
      copyClipboard: false,
      fail: ['type_text_typewriter'],
      sent: ['type_text_typewriter', 'paste_at_cursor'],
      toast: ['Typewriter falló, hago auto-paste normal', 'error'],
    },
    {
      name: 'typewriter failing, then paste failing',
      autotype: true,
      typewriter: true,
      copyClipboard: true,
      fail: ['type_text_typewriter', 'paste_at_cursor'],
      sent: ['type_text_typewriter', 'paste_at_cursor', 'copy_to_clipboard'],
      toast: ['Texto copiado (auto-paste falló)', 'error'],
    },
    {
      name: 'paste',
      autotype: true,
      typewriter: false,
      copyClipboard: true,
      sent: ['paste_at_cursor'],
      toast: null,
    },
    {
      name: 'paste answering its fallback code',
      autotype: true,
      typewriter: false,
      copyClipboard: false,
      fallback: true,
      sent: ['paste_at_cursor'],
      toast: ['Texto en portapapeles (auto-paste no disponible)', 'ok'],
    },
    {
      name: 'paste failing copies',
      autotype: true,
      typewriter: false,
      copyClipboard: false,
      fail: ['paste_at_cursor'],
      sent: ['paste_at_cursor', 'copy_to_clipboard'],
      toast: ['Texto copiado (auto-paste falló)', 'error'],
    },
    {
      name: 'paste and its copy both failing',
      autotype: true,
      typewriter: false,
      copyClipboard: true,
      fail: ['paste_at_cursor', 'copy_to_clipboard'],
      sent: ['paste_at_cursor', 'copy_to_clipboard'],
      toast: ['Texto copiado (auto-paste falló)', 'error'],
    },
    {
      name: 'clipboard only',
      autotype: false,
      typewriter: false,
      copyClipboard: true,
      sent: ['copy_to_clipboard'],
      toast: null,
    },
    {
      name: 'clipboard only, failing silently',
      autotype: false,
      typewriter: false,
      copyClipboard: true,
      fail: ['copy_to_clipboard'],
      sent: ['copy_to_clipboard'],
      toast: null,
    },
    {
      name: 'typewriter without autotype has no effect',
      autotype: false,
      typewriter: true,
      copyClipboard: true,
      sent: ['copy_to_clipboard'],
      toast: null,
    },
    {
      name: 'box only',
      autotype: false,
      typewriter: true,
      copyClipboard: false,
      sent: [],
      toast: null,
    },
  ])('$name', async (row) => {
    const { d } = makeDictation({
      autotype: row.autotype,
      typewriter: row.typewriter,
      copyClipboard: row.copyClipboard,
    })
    for (const name of row.fail ?? []) bridge.failAlways(name, `${name} falló`)
    if (row.fallback) bridge.always('paste_at_cursor', () => 'paste:fallback_no_inject_wayland=false')
    const sent = d.enqueueTranscription('/tmp/tarvo_rec.wav')
    await pass(1000)
    await sent
    const delivery = bridge.calls.filter((c) => !['notify', 'set_tray_state', 'transcribe_local'].includes(c.name))
    expect(delivery.map((c) => c.name)).toEqual(row.sent)
    for (const call of delivery) expect(call.args.text).toBe(TEXT)
    for (const call of delivery.filter((c) => c.name !== 'copy_to_clipboard'))
      expect(call.args.keepInClipboard).toBe(row.copyClipboard)
    expect(bridge.of('type_text_typewriter').map((c) => c.args.delayMs)).toEqual(
      row.sent.includes('type_text_typewriter') ? [70] : [],
    )
    expect(d.toast.visible).toBe(row.toast !== null)
    if (row.toast) expect([d.toast.text, d.toast.style]).toEqual(row.toast)
    expect(d.state.delivering).toBe(false)
    expect(d.state.lastText).toBe(TEXT)
    expect(d.state.lastTranscription).toBe(TEXT)
  })

  it('types the box one character every 70 ms, a character outside the BMP counting as one', async () => {
    const { d } = makeDictation({ typewriter: true })
    bridge.once('transcribe_local', () => 'añ😀b')
    const done = d.enqueueTranscription('/tmp/tarvo_rec.wav')
    await settle()
    const seen: string[] = [d.state.lastText]
    for (let i = 0; i < 3; i++) {
      await pass(70)
      seen.push(d.state.lastText)
    }
    expect(seen).toEqual(['a', 'añ', 'añ😀', 'añ😀b'])
    // The command has answered long ago; the delivery ends with the animation.
    expect(d.state.delivering).toBe(true)
    await pass(69)
    expect(d.state.delivering).toBe(true)
    await pass(1)
    await done
    expect(d.state.delivering).toBe(false)
  })

  it('a failing typewriter waits for the box to fill before it toasts and pastes', async () => {
    const { d } = makeDictation({ typewriter: true })
    bridge.failOnce('type_text_typewriter', 'ydotool no encontrado')
    const done = d.enqueueTranscription('/tmp/tarvo_rec.wav')
    await pass(9 * 70)
    expect(d.toast.visible).toBe(false)
    expect(bridge.of('paste_at_cursor')).toHaveLength(0)
    await pass(70)
    await done
    expect(d.toast.text).toBe('Typewriter falló, hago auto-paste normal')
    expect(bridge.of('paste_at_cursor')).toHaveLength(1)
  })

  it('settings are read at the moment of delivery', async () => {
    const { d, settings } = makeDictation()
    const transcription = bridge.hold('transcribe_local')
    const done = d.enqueueTranscription('/tmp/tarvo_rec.wav')
    settings.autotype = false
    settings.autoSuffix = '.'
    transcription.resolve('vale')
    await done
    expect(bridge.names('notify', 'set_tray_state')).toEqual(['transcribe_local', 'copy_to_clipboard'])
    expect(bridge.of('copy_to_clipboard')[0].args.text).toBe('vale .')
  })
})

describe('test recording', () => {
  it.each([
    { failing: 'start_recording', error: 'arecord no encontrado' },
    { failing: 'transcribe_local', error: 'failed to read audio' },
  ])('a failing $failing shows "❌ " and its error and enables the button again', async (c) => {
    const { d } = makeDictation()
    bridge.failOnce(c.failing, c.error)
    await d.runTestRecording()
    expect(d.state.lastText).toBe(`❌ ${c.error}`)
    expect(d.state.testRecording).toBe(false)
  })

  it('a second click while it runs starts nothing', async () => {
    const { d } = makeDictation()
    const recording = bridge.hold('start_recording')
    const first = d.runTestRecording()
    await d.runTestRecording()
    expect(bridge.of('start_recording')).toHaveLength(1)
    recording.resolve('/tmp/tarvo_rec.wav')
    await first
  })
})

describe('copy and clear buttons', () => {
  it('copy sends the last transcription and toasts', async () => {
    const { d } = makeDictation({ autotype: false, copyClipboard: false })
    await d.copyLastTranscription()
    expect(bridge.calls).toEqual([])
    await d.enqueueTranscription('/tmp/tarvo_rec.wav')
    await d.copyLastTranscription()
    expect(bridge.of('copy_to_clipboard').map((c) => c.args)).toEqual([{ text: TEXT }])
    expect([d.toast.text, d.toast.style]).toEqual(['📋 Copiado al portapapeles', 'ok'])
    bridge.failOnce('copy_to_clipboard', 'clipboard: sin pantalla')
    await d.copyLastTranscription()
    expect([d.toast.text, d.toast.style]).toEqual(['Error al copiar: clipboard: sin pantalla', 'error'])
  })

  it('clear empties the box, the last transcription and the duration', async () => {
    const { d } = makeDictation()
    await (await holdKey(d, 2000)).done
    d.clearLastTranscription()
    expect([d.state.lastText, d.state.lastTranscription, d.state.lastDurationSeconds]).toEqual(['', '', 0])
  })
})
