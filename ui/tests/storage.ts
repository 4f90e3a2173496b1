import { vi } from 'vitest'

// Local storage that fails or records on demand. Spies are undone explicitly:
// vi.restoreAllMocks does not put happy-dom's storage methods back.
const spies: Array<{ mockRestore(): void }> = []

export function spyOnStorage<M extends 'getItem' | 'setItem'>(method: M, impl?: Storage[M]) {
  const spy = vi.spyOn(localStorage, method)
  if (impl) spy.mockImplementation(impl as never)
  spies.push(spy)
  return spy
}

export function restoreStorage(): void {
  spies.splice(0).forEach((spy) => spy.mockRestore())
}
