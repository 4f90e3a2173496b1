// The window's one toast. Any flow of the page may show it (dictation,
// updates); the window only renders `state`.

import { reactive, readonly } from 'vue'
import type { ToastState, ToastStyle } from './view-state'

export interface Toast {
  /** What the window renders; read-only outside this module. */
  readonly state: Readonly<ToastState>
  /**
   * Shows `text` at once and hides the toast 3 s later. An earlier hide is
   * not cancelled: a toast that follows another within 3 s goes away when
   * the first one's 3 s run out.
   */
  show(text: string, style?: ToastStyle): void
  /** Cancels every pending hide (page tear-down). */
  dispose(): void
}

export const TOAST_MS = 3000

export function createToast(): Toast {
  const state = reactive<ToastState>({ text: '', style: 'ok', visible: false })
  const timers = new Set<ReturnType<typeof setTimeout>>()

  function show(text: string, style: ToastStyle = 'ok'): void {
    state.text = text
    state.style = style
    state.visible = true
    const timer = setTimeout(() => {
      timers.delete(timer)
      state.visible = false
    }, TOAST_MS)
    timers.add(timer)
  }

  function dispose(): void {
    for (const timer of timers) clearTimeout(timer)
    timers.clear()
  }

  return { state: readonly(state), show, dispose }
}
