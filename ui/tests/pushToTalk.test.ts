// The push-to-talk controller over the recorder: capture from key-down, the
// hold threshold before anything shows, recorder start and stop, the order of
// recorder commands and what a failure shows.

import { describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { createPushToTalk } from '../src/pushToTalk'
import type { Recorder, StoppedTake } from '../src/recorder'
import { bridge } from './dictation-fake-bridge'
import { holdKey, makeDictation, pass, settle } from './dictation-setup'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

const QUIET = ['notify', 'set_tray_state', 'preload_model']

describe('capture from key-down, feedback after the hold threshold', () => {
  it.each([
    { heldMs: 0, shown: false },
    { heldMs: 100, shown: false },
    { heldMs: 149, shown: false },
    { heldMs: 150, shown: true },
  ])('a key held $heldMs ms: recorder at once, dictation shown: $shown', async ({ heldMs, shown }) => {
    const { d } = makeDictation()
    d.onPttPress()
    await settle()
    expect(bridge.names(...QUIET)).toEqual(['start_recording_continuous'])
    await pass(heldMs)
    const { done: released } = { done: d.onPttRelease() }
    await released
    await pass(1000)
    if (shown) {
      expect(bridge.names(...QUIET)).toEqual([
        'start_recording_continuous',
        'stop_recording',
        'transcribe_local',
        'paste_at_cursor',
        'discard_recording',
      ])
    } else {
      // A tap: its take is stopped and deleted; no text, toast, notification or tray change.
      expect(bridge.names('set_tray_state')).toEqual([
        'start_recording_continuous',
        'preload_model',
        'stop_recording',
        'discard_recording',
      ])
      expect(bridge.of('discard_recording')[0].args).toEqual({ path: '/tmp/tarvo_rec.wav' })
      expect(bridge.of('set_tray_state').map((c) => c.args.state)).not.toContain('recording')
      expect(d.state.lastText).toBe('')
      expect(d.state.recording).toBe(false)
      expect(d.toast.visible).toBe(false)
    }
  })

  it('a repeated press (key repeat) starts one take', async () => {
    const { d } = makeDictation()
    d.onPttPress()
    await pass(100)
    d.onPttPress()
    await pass(100)
    expect(bridge.of('start_recording_continuous')).toHaveLength(1)
    expect(d.state.recording).toBe(true)
  })

  it('the chosen microphone goes with the start; the system default sends none', async () => {
    const { d, settings } = makeDictation({ audioDevice: 'hw:CARD=USB,DEV=0' })
    await (await holdKey(d, 300)).done
    settings.audioDevice = ''
    await (await holdKey(d, 300)).done
    // Each start also carries the transcription's settings (for the parts
    // recognised while the user speaks).
    expect(bridge.of('start_recording_continuous').map((c) => c.args.device)).toEqual([
      'hw:CARD=USB,DEV=0',
      undefined,
    ])
    expect(bridge.of('start_recording_continuous')[1].args).not.toHaveProperty('device')
  })
})

describe('loading the model while the user speaks', () => {
  it.each([80, 1000])('asks for the chosen model once the recorder runs (key held %i ms)', async (heldMs) => {
    const { d } = makeDictation({ whisperModel: 'base' })
    d.onPttPress()
    await settle()
    expect(bridge.names('notify', 'set_tray_state')).toEqual(['start_recording_continuous', 'preload_model'])
    expect(bridge.of('preload_model')[0].args).toEqual({ model: 'base' })
    await pass(heldMs)
    await d.onPttRelease()
    await pass(1000)
    expect(bridge.of('preload_model')).toHaveLength(1)
  })

  it('asks nothing when the recorder did not start, or before its start answered', async () => {
    const { d } = makeDictation()
    const start = bridge.hold('start_recording_continuous')
    d.onPttPress()
    await pass(1000)
    expect(bridge.of('preload_model')).toHaveLength(0)
    start.reject('arecord terminó al arrancar')
    await d.onPttRelease()
    await pass(1000)
    expect(bridge.of('preload_model')).toHaveLength(0)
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
  it('a failed start shows its error in the box and a toast, and the next press starts afresh', async () => {
    const { d } = makeDictation()
    const failure = 'arecord murió al arrancar (exit=Some(1), device=hw:9): no such card. ' +
      'No se pudo abrir el micrófono «hw:9»: elige otro en «Micrófono».'
    bridge.failOnce('start_recording_continuous', failure)
    d.onPttPress()
    await settle()
    expect(d.state.lastText).toBe('')
    await pass(150)
    expect(d.state.recording).toBe(false)
    expect(d.state.lastText).toBe('❌ start: ' + failure)
    expect(d.toast).toMatchObject({ visible: true, style: 'error', text: failure })
    await d.onPttRelease()
    expect(bridge.of('stop_recording')).toHaveLength(0)
    await (await holdKey(d, 1000)).done
    expect(bridge.names(...QUIET)).toEqual([
      'start_recording_continuous',
      'start_recording_continuous',
      'stop_recording',
      'transcribe_local',
      'paste_at_cursor',
      'discard_recording',
    ])
  })

  it('a failed start on a tap shows nothing', async () => {
    const { d } = makeDictation()
    bridge.failOnce('start_recording_continuous', 'arecord no encontrado')
    await (await holdKey(d, 80)).done
    await pass(1000)
    expect(d.state.lastText).toBe('')
    expect(d.toast.visible).toBe(false)
    expect(bridge.names(...QUIET)).toEqual(['start_recording_continuous'])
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
      'discard_recording',
    ])
    expect(d.state.lastText).toBe('hola mundo')
  })

  it('a tap during a slow start: its take is stopped once the start answers, deleted, and nothing shows', async () => {
    const { d } = makeDictation()
    const start = bridge.hold('start_recording_continuous')
    await (await holdKey(d, 80)).done
    await pass(500)
    expect(bridge.of('stop_recording')).toHaveLength(0)
    start.resolve('/tmp/tarvo_rec.wav')
    await pass(1000)
    expect(bridge.names(...QUIET)).toEqual(['start_recording_continuous', 'stop_recording', 'discard_recording'])
    expect(bridge.of('discard_recording')[0].args).toEqual({ path: '/tmp/tarvo_rec.wav' })
    expect(bridge.of('notify')).toHaveLength(0)
    expect(bridge.of('set_tray_state').map((c) => c.args.state)).not.toContain('recording')
    expect(d.state.lastText).toBe('')
    expect(d.state.recording).toBe(false)
    expect(d.toast.visible).toBe(false)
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
    expect(bridge.names(...QUIET, 'transcribe_local', 'paste_at_cursor', 'discard_recording')).toEqual([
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
      'discard_recording',
    ])
  })
})

describe('on its own, over a stand-in recorder', () => {
  function standIn(
    stop: () => Promise<string | StoppedTake | null>,
    mode = () => 'hold',
  ) {
    const state = reactive({ recording: false, lastText: '', lastWarning: '', lastDurationSeconds: 0 })
    const recorded: string[] = []
    const cut: string[] = []
    const recorder: Recorder = {
      start: () => ({ started: Promise.resolve(true) }),
      // A bare path stands for a whole take.
      stop: () =>
        stop().then((s) => (typeof s === 'string' ? { path: s, cutShort: null } : s)),
      recordFor: () => Promise.reject('unused'),
      discard: () => Promise.resolve(),
    }
    const ptt = createPushToTalk({
      state,
      recorder,
      device: () => '',
      notifyStatus: () => {},
      showToast: () => {},
      onRecorded: async (path) => {
        recorded.push(path)
        if (path === '/tmp/bad.wav') throw 'modelo corrupto'
      },
      onCutShort: (c) => cut.push(`${c.recordedSeconds}/${c.heldSeconds}: ${c.error} before ${recorded.length}`),
      mode,
    })
    return { state, recorded, cut, ptt }
  }

  it.each([
    { name: 'hands the stopped recording on', path: '/tmp/a.wav', box: '🦜 Escuchando…', recorded: ['/tmp/a.wav'] },
    { name: 'a failing hand-over shows its error', path: '/tmp/bad.wav', box: '❌ stop: modelo corrupto', recorded: ['/tmp/bad.wav'] },
    { name: 'nothing to stop hands nothing on', path: null, box: '🦜 Escuchando…', recorded: [] },
    {
      name: 'a take cut short is told, then handed on all the same',
      path: { path: '/tmp/cut.wav', cutShort: { recordedSeconds: 1.5, heldSeconds: 2.4, error: 'llena' } },
      box: '🦜 Escuchando…',
      recorded: ['/tmp/cut.wav'],
      cut: ['1.5/2.4: llena before 0'],
    },
  ])('$name', async ({ path, box, recorded: expected, cut: expectedCut = [] }) => {
    const { state, recorded, cut, ptt } = standIn(() => Promise.resolve(path))
    ptt.onPttPress()
    await pass(2400)
    expect(state.recording).toBe(true)
    await ptt.onPttRelease()
    expect(recorded).toEqual(expected)
    expect(cut).toEqual(expectedCut)
    expect(state.lastText).toBe(box)
    expect(state.lastDurationSeconds).toBe(2)
    ptt.dispose()
  })

  // Toggle mode: the key's releases do nothing; a press starts, the next one
  // ends. The 150 ms tap rule is for holding: a quick press still starts a
  // dictation that shows.
  it('toggle mode: a quick press starts, its release does nothing, the next press ends', async () => {
    const { state, recorded, ptt } = standIn(() => Promise.resolve('/tmp/a.wav'), () => 'toggle')
    await ptt.onKeyDown()
    await pass(80)
    await ptt.onKeyUp()
    await pass(2400)
    expect(state.recording).toBe(true)
    expect(state.lastText).toBe('🦜 Escuchando…')
    await ptt.onKeyDown()
    expect(state.recording).toBe(false)
    expect(recorded).toEqual(['/tmp/a.wav'])
    await ptt.onKeyUp()
    await pass(1000)
    expect(recorded).toEqual(['/tmp/a.wav'])
    ptt.dispose()
  })

  it('the mode is read at every key event: held down, the release ends the dictation', async () => {
    let mode = 'toggle'
    const { state, recorded, ptt } = standIn(() => Promise.resolve('/tmp/a.wav'), () => mode)
    mode = 'hold'
    await ptt.onKeyDown()
    await pass(400)
    await ptt.onKeyUp()
    expect(recorded).toEqual(['/tmp/a.wav'])
    mode = 'toggle'
    await ptt.onKeyDown()
    await pass(400)
    await ptt.onKeyUp()
    expect(state.recording).toBe(true)
    ptt.dispose()
  })
})
