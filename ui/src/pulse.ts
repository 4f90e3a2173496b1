// The status dot's pulse, stepped from a timer instead of a CSS animation.
// Compositing is off, so each change of the dot is repainted in software by
// the web process and copied again by the window's; WebKit services a CSS
// animation far more often than its steps change, which kept a few percent
// of a core busy with the window merely open. Four levels a period look the
// same as the old animation and cost exactly four repaints; each still costs
// a few milliseconds of CPU across the two processes, so the ready state's
// dot holds still and only the short-lived states pulse.

import { onBeforeUnmount, watch, type Ref } from 'vue'

/** The dot's opacity over one period: full, fading, faintest, returning. */
export const PULSE_LEVELS = [1, 0.75, 0.5, 0.75] as const

/**
 * Steps `el`'s opacity through `PULSE_LEVELS`, one period every `periodMs`
 * milliseconds, from full opacity again whenever the period changes. It holds
 * still at full opacity when the period is 0, while the page is hidden or when
 * the user asks for reduced motion, and stops when the calling component
 * unmounts.
 */
export function usePulse(el: Ref<HTMLElement | null>, periodMs: Ref<number>): void {
  let timer: ReturnType<typeof setTimeout> | undefined
  let step = 0
  const reduced = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches

  function show(level: number): void {
    if (el.value) el.value.style.opacity = String(level)
  }
  function stop(): void {
    clearTimeout(timer)
    timer = undefined
  }
  function tick(): void {
    show(PULSE_LEVELS[step % PULSE_LEVELS.length])
    step++
    timer = setTimeout(tick, periodMs.value / PULSE_LEVELS.length)
  }
  function restart(): void {
    stop()
    step = 0
    if (periodMs.value <= 0 || reduced || document.hidden) {
      show(1)
      return
    }
    tick()
  }

  document.addEventListener('visibilitychange', restart)
  watch([el, periodMs], restart, { immediate: true })
  onBeforeUnmount(() => {
    stop()
    document.removeEventListener('visibilitychange', restart)
  })
}
