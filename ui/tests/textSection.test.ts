// The text section's export, which answers through the native side (the
// fake bridge stands in for it).
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { reactive } from 'vue'
import TextSection from '../src/components/TextSection.vue'
import { createPageI18n } from '../src/i18n'
import { DEFAULT_SETTINGS, type Settings } from '../src/settings'
import { bridge } from './dictation-fake-bridge'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

let wrapper: VueWrapper

afterEach(() => {
  wrapper?.unmount()
  bridge.reset()
})

describe('export', () => {
  it('saves the rules through the native side and toasts where, or why not', async () => {
    const settings = reactive<Settings>({
      ...DEFAULT_SETTINGS,
      replacements: [
        { heard: 'mi correo', written: 'a@b.es' },
        { heard: ' ', written: 'sin frase' },
        { heard: 'eh', written: '' },
      ],
    })
    wrapper = mount(TextSection, { props: { settings }, global: { plugins: [createPageI18n('es')] } })
    const exported = async () => {
      const before = wrapper.emitted('toast')?.length ?? 0
      await wrapper.find('.rule-export').trigger('click')
      await vi.waitFor(() => expect(wrapper.emitted('toast')?.length ?? 0).toBeGreaterThan(before))
      return wrapper.emitted('toast')!.at(-1)
    }

    bridge.once('file.save_text', () => '/home/ana/Descargas/quedra-reemplazos (2).txt')
    expect(await exported()).toEqual([
      '✅ Reemplazos exportados a /home/ana/Descargas/quedra-reemplazos (2).txt',
      'ok',
    ])
    expect(bridge.of('file.save_text').map((c) => c.args)).toEqual([
      { name: 'quedra-reemplazos.txt', text: 'mi correo => a@b.es\neh =>\n' },
    ])

    bridge.once('file.save_text', () => {
      throw 'no se pudo guardar /x/quedra-reemplazos.txt: Permission denied'
    })
    expect(await exported()).toEqual([
      '❌ No se pudieron exportar los reemplazos: no se pudo guardar /x/quedra-reemplazos.txt: Permission denied',
      'error',
    ])
  })
})
