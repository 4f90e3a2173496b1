// The push-to-talk road: start delay, recorder start and stop, the order of
// recorder commands, the time estimate and the transcription queue.

import { describe, expect, it, vi } from 'vitest'
import { bridge } from './dictation-fake-bridge'
import { holdKey, makeDictation, notifications, pass, settle } from './dictation-setup'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

const QUIET = ['notify', 'set_tray_state']

describe('start delay', () => {
  it.each([
    { heldMs: 0, starts: false },
    { heldMs: 100, starts: false },
    { heldMs: 149, starts: false },
    { heldMs: 150, starts: true },
  ])('a key held $heldMs ms starts a recording: $starts', async ({ heldMs, starts }) => {
    const { d } = makeDictation()
    const { done: released } = await holdKey(d, heldMs)
    await released
    await pass(1000)
    if (starts) {
      expect(bridge.names(...QUIET).slice(0, 2)).toEqual([
        'start_recording_continuous',
        'stop_recording',
      ])
    } else {
      expect(bridge.calls).toEqual([])
      expect(d.state.lastText).toBe('')
      expect(d.state.recording).toBe(false)
    }
  })

  it('a second press while the delay runs restarts it', async () => {
    const { d } = makeDictation()
    d.onPttPress()
    await pass(100)
    d.onPttPress()
    await pass(100)
    expect(bridge.of('start_recording_continuous')).toHaveLength(0)
    await pass(50)
    expect(bridge.of('start_recording_continuous')).toHaveLength(1)
  })
})

describe('one dictation', () => {
  it('3.4 s with "small": listening, duration 3, estimate 2, notification 3500 ms', async () => {
    const { d } = makeDictation({ whisperModel: 'small' })
    const transcription = bridge.hold('transcribe_local')
    d.onPttPress()
    await pass(150)
    expect(d.state.recording).toBe(true)
    expect(d.state.lastText).toBe('🦜 Escuchando…')
    expect(notifications()).toEqual([['🦜 Escuchando…', 60000]])
    await pass(3400)
    const done = d.onPttRelease()
    await settle()
    expect(d.state.recording).toBe(false)
    expect(d.state.transcribing).toBe(true)
    expect(d.state.lastDurationSeconds).toBe(3)
    expect(d.state.lastText).toBe('✏️ Transcribiendo audio de 3s (~2s)...')
    expect(notifications()[1]).toEqual(['✏️ Transcribiendo audio de 3s (~2s)', 3500])
    transcription.resolve('  hola mundo \n')
    await done
    expect(d.state.transcribing).toBe(false)
    expect(d.state.lastText).toBe('hola mundo')
    expect(d.state.lastTranscription).toBe('hola mundo')
    expect(bridge.names(...QUIET)).toEqual([
      'start_recording_continuous',
      'stop_recording',
      'transcribe_local',
      'paste_at_cursor',
    ])
  })

  it('sends the path, model, language, task and vocabulary with the transcription', async () => {
    const { d } = makeDictation({
      whisperModel: 'base',
      whisperLanguage: '',
      whisperTask: 'translate',
      whisperInitialPrompt: 'Quedra, Tarvo.',
    })
    bridge.once('stop_recording', () => '/tmp/x/tarvo_rec.wav')
    await (await holdKey(d, 1000)).done
    expect(bridge.of('transcribe_local')[0].args).toEqual({
      audioPath: '/tmp/x/tarvo_rec.wav',
      model: 'base',
      language: '',
      task: 'translate',
      initialPrompt: 'Quedra, Tarvo.',
    })
  })

  // Recording time counts from the moment the start is requested (150 ms after the press).
  it.each([
    { model: 'small', recordedMs: 3400, duration: 3, estimate: 2, expiry: 3500 },
    { model: 'small', recordedMs: 2500, duration: 3, estimate: 2, expiry: 3500 },
    { model: 'small', recordedMs: 2499, duration: 2, estimate: 1, expiry: 2500 },
    { model: 'tiny', recordedMs: 1000, duration: 1, estimate: 1, expiry: 2500 },
    { model: 'base', recordedMs: 30000, duration: 30, estimate: 11, expiry: 12500 },
    { model: 'medium', recordedMs: 7000, duration: 7, estimate: 7, expiry: 8500 },
    { model: 'large-v3', recordedMs: 5000, duration: 5, estimate: 13, expiry: 14500 },
    { model: 'enorme', recordedMs: 4000, duration: 4, estimate: 4, expiry: 5500 },
    { model: 'small', recordedMs: 200, duration: 1, estimate: 1, expiry: 2500 },
  ])(
    '$model, $recordedMs ms: $duration s, about $estimate s, expiry $expiry ms',
    async ({ model, recordedMs, duration, estimate, expiry }) => {
      const { d } = makeDictation({ whisperModel: model })
      const transcription = bridge.hold('transcribe_local')
      const { done } = await holdKey(d, 150 + recordedMs)
      await settle()
      const progress = `✏️ Transcribiendo audio de ${duration}s (~${estimate}s)`
      expect(d.state.lastText).toBe(progress + '...')
      expect(notifications().at(-1)).toEqual([progress, expiry])
      transcription.resolve('ok')
      await done
    },
  )

  it('the 5 s test recording with "large-v3": estimate 13 s, expiry 14500 ms', async () => {
    const { d } = makeDictation({ whisperModel: 'large-v3' })
    const recording = bridge.hold('start_recording')
    const test = d.runTestRecording()
    expect(d.state.testRecording).toBe(true)
    expect(d.state.lastText).toBe('⏳ Grabando 5s... habla ahora')
    expect(bridge.of('start_recording')[0].args).toEqual({ seconds: 5 })
    recording.resolve('/tmp/tarvo_rec.wav')
    const transcription = bridge.hold('transcribe_local')
    await settle()
    expect(d.state.lastText).toBe('✏️ Transcribiendo audio de 5s (~13s)...')
    expect(notifications()).toEqual([['✏️ Transcribiendo audio de 5s (~13s)', 14500]])
    transcription.resolve('prueba')
    await test
    expect(d.state.testRecording).toBe(false)
    expect(d.state.recording).toBe(false)
    expect(d.state.lastText).toBe('prueba')
  })

  it('after the clear button a queued transcription shows the plain text and 2500 ms', async () => {
    const { d } = makeDictation()
    const stop = bridge.hold('stop_recording')
    const { done } = await holdKey(d, 2000)
    d.clearLastTranscription()
    const transcription = bridge.hold('transcribe_local')
    stop.resolve('/tmp/tarvo_rec.wav')
    await settle()
    expect(d.state.lastText).toBe('✏️ Transcribiendo…')
    expect(notifications().at(-1)).toEqual(['✏️ Transcribiendo…', 2500])
    transcription.resolve('')
    await done
  })

  it('with nothing recognised and no prefix or suffix nothing is delivered', async () => {
    const { d } = makeDictation()
    await (await holdKey(d, 1000)).done
    expect(d.state.lastTranscription).toBe('hola mundo')
    bridge.once('transcribe_local', () => '   ')
    await (await holdKey(d, 1000)).done
    expect(d.state.lastText).toBe('(sin audio detectado)')
    expect(d.state.lastTranscription).toBe('hola mundo')
    expect(bridge.of('paste_at_cursor')).toHaveLength(1)
  })
})

describe('key events out of turn', () => {
  it('a press while recording is ignored', async () => {
    const { d } = makeDictation()
    d.onPttPress()
    await pass(1000)
    d.onPttPress()
    await pass(1000)
    await d.onPttRelease()
    expect(bridge.of('start_recording_continuous')).toHaveLength(1)
    expect(d.state.lastDurationSeconds).toBe(2)
  })

  it('a release without a press is ignored, also right after a dictation', async () => {
    const { d } = makeDictation()
    await d.onPttRelease()
    expect(bridge.calls).toEqual([])
    await (await holdKey(d, 1000)).done
    const sent = bridge.calls.length
    await d.onPttRelease()
    await pass(1000)
    expect(bridge.calls).toHaveLength(sent)
  })
})

describe('recorder failures', () => {
  it('a failed start shows its error and the next press starts afresh', async () => {
    const { d } = makeDictation()
    bridge.failOnce('start_recording_continuous', 'arecord no encontrado')
    d.onPttPress()
    await pass(150)
    await settle()
    expect(d.state.recording).toBe(false)
    expect(d.state.lastText).toBe('❌ start: arecord no encontrado')
    await d.onPttRelease()
    expect(bridge.of('stop_recording')).toHaveLength(0)
    await (await holdKey(d, 1000)).done
    expect(bridge.names(...QUIET)).toEqual([
      'start_recording_continuous',
      'start_recording_continuous',
      'stop_recording',
      'transcribe_local',
      'paste_at_cursor',
    ])
  })

  it('a failed stop shows its error and queues nothing', async () => {
    const { d } = makeDictation()
    bridge.failOnce('stop_recording', 'No hay grabación en curso')
    await (await holdKey(d, 1000)).done
    expect(d.state.lastText).toBe('❌ stop: No hay grabación en curso')
    expect(d.state.recording).toBe(false)
    expect(bridge.of('transcribe_local')).toHaveLength(0)
  })
})

describe('a release before the start has answered', () => {
  it('sends the stop only after the start answered', async () => {
    const { d } = makeDictation()
    const start = bridge.hold('start_recording_continuous')
    const { done } = await holdKey(d, 400)
    await pass(1000)
    expect(bridge.of('stop_recording')).toHaveLength(0)
    start.resolve('/tmp/tarvo_rec.wav')
    await done
    expect(bridge.names(...QUIET)).toEqual([
      'start_recording_continuous',
      'stop_recording',
      'transcribe_local',
      'paste_at_cursor',
    ])
    expect(d.state.lastText).toBe('hola mundo')
  })

  it('sends nothing when that start fails, and shows the start error', async () => {
    const { d } = makeDictation()
    const start = bridge.hold('start_recording_continuous')
    const { done } = await holdKey(d, 400)
    start.reject('arecord terminó al arrancar')
    await done
    expect(bridge.names(...QUIET)).toEqual(['start_recording_continuous'])
    expect(d.state.lastText).toBe('❌ start: arecord terminó al arrancar')
    expect(d.state.recording).toBe(false)
  })

  it('a new dictation waits for the earlier stop before it starts the recorder', async () => {
    const { d } = makeDictation()
    const firstStart = bridge.hold('start_recording_continuous')
    const { done: first } = await holdKey(d, 400)
    const { done: second } = await holdKey(d, 1000)
    expect(d.state.lastDurationSeconds).toBe(1)
    expect(bridge.of('start_recording_continuous')).toHaveLength(1)
    firstStart.resolve('/tmp/tarvo_rec.wav')
    await Promise.all([first, second])
    expect(bridge.names(...QUIET, 'transcribe_local', 'paste_at_cursor')).toEqual([
      'start_recording_continuous',
      'stop_recording',
      'start_recording_continuous',
      'stop_recording',
    ])
  })

  it('a failed late start does not touch the next dictation', async () => {
    const { d } = makeDictation()
    const firstStart = bridge.hold('start_recording_continuous')
    const { done: first } = await holdKey(d, 400)
    d.onPttPress()
    await pass(150)
    expect(d.state.recording).toBe(true)
    firstStart.reject('dispositivo ocupado')
    await first
    expect(d.state.recording).toBe(true)
    await pass(1000)
    await d.onPttRelease()
    expect(bridge.names(...QUIET)).toEqual([
      'start_recording_continuous',
      'start_recording_continuous',
      'stop_recording',
      'transcribe_local',
      'paste_at_cursor',
    ])
  })
})

describe('the transcription queue', () => {
  it('transcribes the second dictation only after the first was delivered', async () => {
    const { d } = makeDictation()
    const firstText = bridge.hold('transcribe_local')
    const { done: first } = await holdKey(d, 1000)
    const { done: second } = await holdKey(d, 2000)
    await settle()
    expect(bridge.of('stop_recording')).toHaveLength(2)
    expect(bridge.of('transcribe_local')).toHaveLength(1)
    const firstPaste = bridge.hold('paste_at_cursor')
    firstText.resolve('uno')
    await settle()
    expect(d.state.delivering).toBe(true)
    expect(bridge.of('transcribe_local')).toHaveLength(1)
    bridge.once('transcribe_local', () => 'dos')
    firstPaste.resolve('paste:ydotool_ctrl_shift_v')
    await Promise.all([first, second])
    expect(
      bridge.calls
        .filter((c) => c.name === 'transcribe_local' || c.name === 'paste_at_cursor')
        .map((c) => `${c.name} ${c.args.text ?? ''}`.trim()),
    ).toEqual(['transcribe_local', 'paste_at_cursor uno', 'transcribe_local', 'paste_at_cursor dos'])
    expect(d.state.lastText).toBe('dos')
  })

  it('a failed transcription reports to its caller and does not block the next one', async () => {
    const { d } = makeDictation()
    const failing = bridge.hold('transcribe_local')
    const first = d.enqueueTranscription('/tmp/a.wav')
    const second = d.enqueueTranscription('/tmp/b.wav')
    const firstOutcome = first.then(
      () => 'ok',
      (err: unknown) => err,
    )
    failing.reject('failed to read audio')
    expect(await firstOutcome).toBe('failed to read audio')
    await second
    expect(bridge.of('transcribe_local').map((c) => c.args.audioPath)).toEqual([
      '/tmp/a.wav',
      '/tmp/b.wav',
    ])
    expect(d.state.transcribing).toBe(false)
  })

  it('a failed push-to-talk transcription shows "❌ stop: " and its error', async () => {
    const { d } = makeDictation()
    bridge.failOnce('transcribe_local', 'failed to initialize whisper context')
    await (await holdKey(d, 1000)).done
    expect(d.state.lastText).toBe('❌ stop: failed to initialize whisper context')
    expect(d.state.transcribing).toBe(false)
    await (await holdKey(d, 1000)).done
    expect(d.state.lastText).toBe('hola mundo')
  })
})
