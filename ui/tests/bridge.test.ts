import { describe, expect, it, vi } from 'vitest'
import { invoke, listen } from '../src/bridge'

// What the native relay posts to the page: a message whose source is the
// page's own window (happy-dom leaves postMessage's source empty).
function post(data: unknown) {
  window.dispatchEvent(new MessageEvent('message', { data, source: window }))
}

// Stands in for the native relay: answers each call posted to the window.
function relay(answer: (name: string, args: unknown) => { ok: boolean; value?: unknown; error?: string }) {
  const onMessage = (e: MessageEvent) => {
    const m = e.data
    if (!m || m.quedra !== 'call') return
    const reply = answer(m.name, JSON.parse(m.args))
    post({ quedra: 'reply', id: m.id, ...reply })
  }
  window.addEventListener('message', onMessage)
  return () => window.removeEventListener('message', onMessage)
}

function emit(event: string, payload: unknown) {
  post({ quedra: 'event', event, payload })
}

describe('bridge', () => {
  it('sends the arguments as JSON and resolves with the value', async () => {
    const stop = relay((name, args) => ({ ok: true, value: { name, args } }))
    await expect(invoke('paste_at_cursor', { text: 'hola', keepInClipboard: false })).resolves.toEqual({
      name: 'paste_at_cursor',
      args: { text: 'hola', keepInClipboard: false },
    })
    await expect(invoke('stop_recording')).resolves.toEqual({ name: 'stop_recording', args: {} })
    stop()
  })

  it('rejects with the error text itself', async () => {
    const stop = relay(() => ({ ok: false, error: 'No hay grabación en curso' }))
    await expect(invoke('stop_recording')).rejects.toBe('No hay grabación en curso')
    stop()
  })

  it('matches answers to calls when they complete out of order', async () => {
    const pending: Array<() => void> = []
    const onMessage = (e: MessageEvent) => {
      const m = e.data
      if (m?.quedra !== 'call') return
      pending.push(() => post({ quedra: 'reply', id: m.id, ok: true, value: m.name }))
      if (pending.length === 2) pending.reverse().forEach((send) => send())
    }
    window.addEventListener('message', onMessage)
    const [a, b] = await Promise.all([invoke('first'), invoke('second')])
    expect([a, b]).toEqual(['first', 'second'])
    window.removeEventListener('message', onMessage)
  })

  it('ignores replies and events that another window sent', async () => {
    const handler = vi.fn()
    await listen('ptt-press', handler)
    window.dispatchEvent(new MessageEvent('message', { data: { quedra: 'event', event: 'ptt-press', payload: null } }))
    await new Promise((r) => setTimeout(r, 20))
    expect(handler).not.toHaveBeenCalled()
  })

  it('delivers events in order to each listener until it unlistens', async () => {
    const got: Array<[number, unknown]> = []
    const ids = new Set<number>()
    const unlisten = await listen<number>('ptt-press', (e) => {
      expect(e.event).toBe('ptt-press')
      ids.add(e.id)
      got.push([e.id, e.payload])
    })
    const other = vi.fn()
    await listen('ptt-release', other)
    for (let i = 0; i < 5; i++) emit('ptt-press', i)
    await vi.waitFor(() => expect(got).toHaveLength(5))
    expect(got.map(([, p]) => p)).toEqual([0, 1, 2, 3, 4])
    expect(ids.size).toBe(1)
    expect(other).not.toHaveBeenCalled()
    unlisten()
    emit('ptt-press', 9)
    await new Promise((r) => setTimeout(r, 20))
    expect(got).toHaveLength(5)
  })
})
