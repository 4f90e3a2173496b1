// The controller behind the real window: what the user sees and clicks.

import { mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import App from '../src/App.vue'
import { createPageI18n } from '../src/i18n'
import { DEFAULT_SETTINGS } from '../src/settings'
import type { Settings } from '../src/settings'
import { bridge } from './dictation-fake-bridge'
import { makeDictation, pass, settle } from './dictation-setup'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

/** Whether a block that the window hides with v-show is shown. */
function shown(w: { element: Element }): boolean {
  return (w.element as HTMLElement).style.display !== 'none'
}

function mountWindow(overrides: Partial<Settings> = {}) {
  const { d } = makeDictation(overrides)
  const settings = reactive<Settings>({ ...DEFAULT_SETTINGS, ...overrides })
  const wrapper = mount(App, {
    props: {
      settings,
      dictation: d.view,
      onTest: () => void d.runTestRecording(),
      onCopy: () => void d.copyLastTranscription(),
      onClear: () => d.clearLastTranscription(),
    },
    global: { plugins: [createPageI18n('es')] },
  })
  return { d, wrapper }
}

describe('the window', () => {
  it('runs the test recording from its button through copy and clear', async () => {
    const { d, wrapper } = mountWindow({ autotype: false })
    const recording = bridge.hold('start_recording')
    const button = wrapper.get('button.test-button')
    await button.trigger('click')
    await settle()
    expect(button.attributes('disabled')).toBeDefined()
    expect(wrapper.get('.last-box').text()).toContain('⏳ Grabando 5s... habla ahora')
    recording.resolve('/tmp/tarvo_rec.wav')
    await settle()
    expect(button.attributes('disabled')).toBeUndefined()
    expect(wrapper.get('.last-text').text()).toBe('hola mundo')
    expect(wrapper.get('.last-box').classes()).toContain('has-text')

    await wrapper.get('button.copy-button').trigger('click')
    await settle()
    expect(bridge.of('copy_to_clipboard').at(-1)?.args).toEqual({ text: 'hola mundo' })
    const toast = wrapper.get('.toast')
    expect(toast.text()).toBe('📋 Copiado al portapapeles')
    expect(shown(toast)).toBe(true)
    await pass(3000)
    expect(shown(toast)).toBe(false)

    await wrapper.get('button.clear-button').trigger('click')
    await settle()
    expect(wrapper.find('.last-text').exists()).toBe(false)
    expect(wrapper.find('button.copy-button').exists()).toBe(false)
    expect(d.state.lastDurationSeconds).toBe(0)
  })

  it('shows the status of a push-to-talk dictation in the status bar', async () => {
    const { d, wrapper } = mountWindow()
    await d.start()
    const transcription = bridge.hold('transcribe_local')
    bridge.emit('ptt-press')
    await pass(200)
    expect(wrapper.get('.status-bar').classes()).toContain('state-recording')
    bridge.emit('ptt-release')
    await settle()
    expect(wrapper.get('.status-bar').classes()).toContain('state-transcribing')
    expect(wrapper.get('.status-bar').text()).toContain('✏️ Transcribiendo audio de 1s (~1s)...')
    transcription.resolve('listo')
    await settle()
    expect(wrapper.get('.status-bar').classes()).toContain('state-idle')
    expect(wrapper.get('.last-text').text()).toBe('listo')
  })

  it('shows the download banner with its progress bar, then the finished toast', async () => {
    const { d, wrapper } = mountWindow()
    await d.start()
    bridge.emit('model_download_started', 'small')
    bridge.emit('model_download_progress', { model: 'small', received: 0, total: null })
    await settle()
    const banner = wrapper.get('.download-banner')
    expect(shown(banner)).toBe(true)
    expect(banner.attributes('aria-live')).toBe('polite')
    expect(banner.text()).toContain(
      '📥 Descargando modelo Whisper small (465 MB) — primera vez, puede tardar varios minutos…',
    )
    // An unknown total gives a bar without a value, which the web view shows as busy.
    expect(banner.get('progress').attributes('value')).toBeUndefined()
    bridge.emit('model_download_progress', { model: 'small', received: 243800983, total: 487601967 })
    await settle()
    expect(Number(banner.get('progress').attributes('value'))).toBeCloseTo(0.5)
    expect(banner.get('.download-progress-text').text()).toBe('233 MB / 465 MB · 49 %')
    bridge.emit('model_download_finished', 'small')
    await settle()
    expect(shown(banner)).toBe(false)
    // No take waits for this download.
    expect(wrapper.get('.toast').text()).toBe('✅ Whisper small descargado: listo para tu próximo dictado.')
  })
})
