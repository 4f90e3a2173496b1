// The only module that talks to the native side.
//
// The native relay lives in an isolated script world of the top frame; the
// page reaches it with window.postMessage. Calls carry their arguments as JSON
// text; answers and events come back the same way, events in emission order.

export interface EventObject<T = unknown> {
  event: string
  id: number
  payload: T
}
export type EventHandler<T = unknown> = (event: EventObject<T>) => void
export type Unlisten = () => void

interface Pending {
  resolve: (value: unknown) => void
  reject: (error: string) => void
}

let nextCallId = 1
let nextListenerId = 1
const pending = new Map<number, Pending>()
const listeners = new Map<string, Map<number, EventHandler>>()

function onMessage(e: MessageEvent): void {
  if (e.source !== window) return
  const m = e.data as Record<string, unknown> | null
  if (!m || typeof m !== 'object') return
  if (m.quedra === 'reply') {
    const call = pending.get(m.id as number)
    if (!call) return
    pending.delete(m.id as number)
    if (m.ok) call.resolve(m.value)
    else call.reject(String(m.error))
  } else if (m.quedra === 'event') {
    const name = m.event as string
    const handlers = listeners.get(name)
    if (!handlers) return
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event: name, id, payload: m.payload })
      } catch (err) {
        console.error(`handler of ${name} failed`, err)
      }
    }
  }
}

if (typeof window !== 'undefined') window.addEventListener('message', onMessage)

/** Calls a native command; rejects with the error text as a string. */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const id = nextCallId++
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject })
    window.postMessage({ quedra: 'call', id, name, args: JSON.stringify(args ?? {}) }, '*')
  })
}

/** Subscribes to a native event; the promise gives the function that ends it. */
export function listen<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  const id = nextListenerId++
  let handlers = listeners.get(name)
  if (!handlers) {
    handlers = new Map()
    listeners.set(name, handlers)
  }
  handlers.set(id, handler as EventHandler)
  return Promise.resolve(() => {
    listeners.get(name)?.delete(id)
  })
}
