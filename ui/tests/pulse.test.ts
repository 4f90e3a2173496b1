// The status dot's pulse: stepped by a timer, only while something happens.

import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, reactive } from 'vue'
import StatusBar from '../src/components/StatusBar.vue'
import { createPageI18n } from '../src/i18n'
import { idleDictationView, type DictationView } from '../src/view-state'

function mountBar() {
  const dictation = reactive<DictationView>(idleDictationView())
  const wrapper = mount(StatusBar, {
    props: { dictation, pttKey: 'KEY_RIGHTCTRL' },
    global: { plugins: [createPageI18n('es')] },
  })
  const opacity = () => (wrapper.get('.status-dot').element as HTMLElement).style.opacity
  /** The opacities seen at each of the next `n` steps of `stepMs`. */
  const steps = (n: number, stepMs: number) =>
    Array.from({ length: n }, () => {
      vi.advanceTimersByTime(stepMs)
      return opacity()
    })
  return { dictation, wrapper, opacity, steps }
}

let hidden = false
beforeEach(() => {
  vi.useFakeTimers()
  hidden = false
  vi.spyOn(document, 'hidden', 'get').mockImplementation(() => hidden)
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('the status dot', () => {
  it('holds still when ready', async () => {
    const { opacity, steps } = mountBar()
    await nextTick()
    expect(steps(4, 500)).toEqual(['1', '1', '1', '1'])
  })

  it.each([
    ['recording', 600],
    ['transcribing', 1000],
    ['delivering', 500],
  ] as const)('pulses in four steps a period while %s', async (state, periodMs) => {
    const { dictation, opacity, steps } = mountBar()
    dictation[state] = true
    await nextTick()
    expect(opacity()).toBe('1')
    expect(steps(5, periodMs / 4)).toEqual(['0.75', '0.5', '0.75', '1', '0.75'])
    expect(vi.getTimerCount()).toBe(1)
  })

  it('starts from full again when the state changes, and stops when ready', async () => {
    const { dictation, opacity, steps } = mountBar()
    dictation.recording = true
    await nextTick()
    steps(2, 150)
    expect(opacity()).toBe('0.5')
    dictation.recording = false
    dictation.transcribing = true
    await nextTick()
    expect(opacity()).toBe('1')
    expect(steps(2, 250)).toEqual(['0.75', '0.5'])
    dictation.transcribing = false
    await nextTick()
    expect(opacity()).toBe('1')
    expect(vi.getTimerCount()).toBe(0)
  })

  it('holds still while the page is hidden and pulses again when shown', async () => {
    const { dictation, opacity, steps } = mountBar()
    dictation.transcribing = true
    await nextTick()
    steps(1, 250)
    hidden = true
    document.dispatchEvent(new Event('visibilitychange'))
    expect(opacity()).toBe('1')
    expect(vi.getTimerCount()).toBe(0)
    hidden = false
    document.dispatchEvent(new Event('visibilitychange'))
    expect(steps(1, 250)).toEqual(['0.75'])
  })

  it('leaves no timer or listener behind when unmounted', async () => {
    const { dictation, wrapper } = mountBar()
    dictation.recording = true
    await nextTick()
    const removed = vi.spyOn(document, 'removeEventListener')
    wrapper.unmount()
    expect(vi.getTimerCount()).toBe(0)
    expect(removed).toHaveBeenCalledWith('visibilitychange', expect.any(Function))
  })
})
