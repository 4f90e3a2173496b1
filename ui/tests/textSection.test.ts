// The text section's export, which answers through the native side (the
// fake bridge stands in for it).
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick, reactive } from 'vue'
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

describe('a long list of rules', () => {
  const many = (count: number) =>
    Array.from({ length: count }, (_, i) => ({ heard: `frase ${i}`, written: `escrito ${i}` }))

  function mountWith(count: number) {
    const settings = reactive<Settings>({ ...DEFAULT_SETTINGS, replacements: many(count) })
    wrapper = mount(TextSection, { props: { settings }, global: { plugins: [createPageI18n('es')] } })
    return settings
  }
  const shown = () =>
    wrapper.findAll('.rule-row').map((row) => (row.find('.rule-heard').element as HTMLInputElement).value)
  const range = () => wrapper.find('.rule-page-range').text()

  it('draws one page of rows and pages through the rest', async () => {
    const settings = mountWith(10_000)
    expect(wrapper.findAll('.rule-row')).toHaveLength(50)
    expect(range()).toBe('Reglas 1–50 de 10.000')
    // The buttons stand above and below the rows; the lower ones page too.
    expect(wrapper.findAll('.rule-pages')).toHaveLength(2)
    await wrapper.findAll('.rule-page-next')[1].trigger('click')
    await wrapper.findAll('.rule-page-previous')[1].trigger('click')
    expect(wrapper.find('.rule-page-previous').attributes('disabled')).toBeDefined()
    await wrapper.find('.rule-page-next').trigger('click')
    expect(shown()[0]).toBe('frase 50')
    // A row edits its own rule in the whole list.
    await wrapper.findAll('.rule-heard')[3].setValue('cambiada')
    expect(settings.replacements[53].heard).toBe('cambiada')
  })

  it.each([
    {
      name: 'adding shows the last page, with the new rule',
      act: async () => wrapper.find('.rule-add').trigger('click'),
      range: 'Reglas 101–101 de 101',
      ends: ['', ''],
    },
    {
      name: 'moving the first rule of a page up follows it to the page before',
      act: async () => {
        await wrapper.find('.rule-page-next').trigger('click')
        await wrapper.findAll('.rule-row')[0].findAll('button')[0].trigger('click')
      },
      range: 'Reglas 1–50 de 100',
      ends: ['frase 0', 'frase 50'],
    },
  ])('$name', async ({ act, range: expected, ends }) => {
    mountWith(100)
    await act()
    expect(range()).toBe(expected)
    expect([shown()[0], shown().at(-1)]).toEqual(ends)
  })

  it('keeps the page in range when the list shrinks under it', async () => {
    const settings = mountWith(60)
    await wrapper.find('.rule-page-next').trigger('click')
    settings.replacements.splice(10)
    await nextTick()
    expect(shown()).toHaveLength(10)
    expect(wrapper.find('.rule-pages').exists()).toBe(false)
  })
})
