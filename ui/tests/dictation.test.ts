// The dictation flow put together: the test recording and the buttons of the
// last-transcription box.

import { describe, expect, it, vi } from 'vitest'
import { bridge } from './dictation-fake-bridge'
import { holdKey, makeDictation } from './dictation-setup'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

const TEXT = 'hola mundo'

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
