// Stands in for the native relay, which exists only inside the app's web view:
// it takes the bridge's calls off window messages, records them and answers
// each one through the same channel the real relay uses.
export interface NativeCall {
  name: string
  args: Record<string, unknown>
}

export interface FakeNative {
  calls: NativeCall[]
  /** Answers every later call of `name` with this error text. */
  failWith(name: string, error: string): void
  stop(): void
}

export function fakeNative(): FakeNative {
  const calls: NativeCall[] = []
  const failures = new Map<string, string>()
  const onMessage = (e: MessageEvent) => {
    const m = e.data as { quedra?: string; id: number; name: string; args: string }
    if (m?.quedra !== 'call') return
    calls.push({ name: m.name, args: JSON.parse(m.args) })
    const error = failures.get(m.name)
    const reply = error === undefined ? { ok: true, value: null } : { ok: false, error }
    window.postMessage({ quedra: 'reply', id: m.id, ...reply }, '*')
  }
  window.addEventListener('message', onMessage)
  return {
    calls,
    failWith: (name, error) => failures.set(name, error),
    stop: () => window.removeEventListener('message', onMessage),
  }
}

/** Lets queued watchers, messages and promise callbacks run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0))
}
