// The recorder commands on their own: push-to-talk starts and stops go out
// one after the other, and a stop whose start failed sends nothing.

import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createRecorder } from '../src/recorder'
import { bridge } from './dictation-fake-bridge'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

beforeEach(() => bridge.reset())

describe('recorder commands in turn', () => {
  it('a stop waits for its start, and the next start for that stop', async () => {
    const recorder = createRecorder()
    const start = bridge.hold('start_recording_continuous')
    const take = recorder.start('', () => {})
    const stopped = recorder.stop(take)
    const stop = bridge.hold('stop_recording')
    recorder.start('', () => {})
    await settle()
    expect(bridge.log).toEqual(['start_recording_continuous'])
    start.resolve('/tmp/tarvo_rec.wav')
    await settle()
    expect(bridge.log).toEqual(['start_recording_continuous', 'stop_recording'])
    stop.resolve({ path: '/tmp/a.wav', cutShort: null })
    expect(await stopped).toEqual({ path: '/tmp/a.wav', cutShort: null })
    await settle()
    expect(bridge.log).toEqual(['start_recording_continuous', 'stop_recording', 'start_recording_continuous'])
  })

  it('a failed start reports its error once, and its stop sends nothing', async () => {
    const recorder = createRecorder()
    bridge.failOnce('start_recording_continuous', 'arecord terminó al arrancar')
    const failures: unknown[] = []
    const take = recorder.start('', (err: unknown) => failures.push(err))
    expect(await take.started).toBe(false)
    expect(await recorder.stop(take)).toBeNull()
    expect(failures).toEqual(['arecord terminó al arrancar'])
    expect(bridge.log).toEqual(['start_recording_continuous'])
  })

  it('a failed stop rejects with its error and does not hold up the next start', async () => {
    const recorder = createRecorder()
    bridge.failOnce('stop_recording', 'No hay grabación en curso')
    const take = recorder.start('', () => {})
    await expect(recorder.stop(take)).rejects.toBe('No hay grabación en curso')
    expect(await recorder.start('', () => {}).started).toBe(true)
  })

  it('a start with recognition settings asks for the take to be recognised in parts', async () => {
    const recorder = createRecorder()
    const recognition = { model: 'base', language: 'es', task: 'transcribe', initialPrompt: 'Quedra', window: 'fitted' }
    await recorder.start('hw:1', () => {}, recognition).started
    await recorder.start('', () => {}).started
    expect(bridge.of('start_recording_continuous').map((c) => c.args)).toEqual([
      { device: 'hw:1', ...recognition },
      {},
    ])
  })

  it('the timed test recording does not wait for a push-to-talk start', async () => {
    const recorder = createRecorder()
    bridge.hold('start_recording_continuous')
    recorder.start('', () => {})
    expect(await recorder.recordFor(5, '')).toBe('/tmp/tarvo_rec.wav')
    expect(bridge.of('start_recording').map((c) => c.args)).toEqual([{ seconds: 5 }])
  })
})

describe('a take cut short', () => {
  it.each([
    { name: 'a whole take', answer: { path: '/t/a.wav', cutShort: null }, cutShort: null },
    {
      name: 'its recorder stopped early',
      answer: { path: '/t/a.wav', cutShort: { recordedSeconds: 3.06, heldSeconds: 5.2, error: 'llena' } },
      cutShort: { recordedSeconds: 3.06, heldSeconds: 5.2, error: 'llena' },
    },
    {
      name: 'fields of the wrong type count as unknown',
      answer: { path: '/t/a.wav', cutShort: { recordedSeconds: '3', error: 7 } },
      cutShort: { recordedSeconds: 0, heldSeconds: 0, error: '' },
    },
    { name: 'a bare path is a whole take', answer: '/t/a.wav', cutShort: null },
  ])('$name', async ({ answer, cutShort }) => {
    const recorder = createRecorder()
    bridge.once('stop_recording', () => answer)
    expect(await recorder.stop(recorder.start('', () => {}))).toEqual({ path: '/t/a.wav', cutShort })
    expect(bridge.of('stop_recording').map((c) => c.args)).toEqual([{ withCutShort: true }])
  })
})

describe('the chosen device', () => {
  it.each([
    { device: '', args: {} },
    { device: 'hw:CARD=USB,DEV=0', args: { device: 'hw:CARD=USB,DEV=0' } },
  ])('device "$device" reaches both recording commands as $args', async ({ device, args }) => {
    const recorder = createRecorder()
    await recorder.stop(recorder.start(device, () => {}))
    await recorder.recordFor(5, device)
    expect(bridge.of('start_recording_continuous').map((c) => c.args)).toEqual([args])
    expect(bridge.of('start_recording').map((c) => c.args)).toEqual([{ seconds: 5, ...args }])
  })
})

describe('discard', () => {
  it('asks for exactly the take it is given, and a refusal does not reject', async () => {
    const recorder = createRecorder()
    bridge.failOnce('discard_recording', 'no es un fichero de grabación: /etc/passwd')
    await expect(recorder.discard('/etc/passwd')).resolves.toBeUndefined()
    await recorder.discard('/tmp/quedra-1000/take-AbC123.wav')
    expect(bridge.of('discard_recording').map((c) => c.args)).toEqual([
      { path: '/etc/passwd' },
      { path: '/tmp/quedra-1000/take-AbC123.wav' },
    ])
  })
})
