// The desktop shortcut on the page: what the native side reports (at start,
// when the portal answers, after the setting changed), the line under
// "Origen de la tecla" in each state, and "Cambiar atajo".

import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick, reactive } from 'vue'
import ShortcutStatus from '../src/components/ShortcutStatus.vue'
import { createPageI18n, setLocale } from '../src/i18n'
import { createKeySource, KEY_SOURCE_EVENT, type KeySourceView } from '../src/keySource'
import { bridge } from './dictation-fake-bridge'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

const settle = () => new Promise((r) => setTimeout(r, 0))

const BOUND = {
  source: 'portal', choice: 'auto', portal: 'bound', trigger: 'Ctrl derecho', failure: '', canConfigure: true,
}

describe('key source flow', () => {
  it('follows the native state: at start, on the portal\'s answer and after the setting changed', async () => {
    bridge.reset()
    bridge.once('key_source_status', () => ({ ...BOUND, portal: 'binding', source: 'evdev', trigger: '' }))
    const settings = reactive({ pttSource: 'auto' })
    const keySource = createKeySource(settings)
    await keySource.start()
    expect(bridge.subscribers(KEY_SOURCE_EVENT)).toBe(1)
    expect(keySource.view).toMatchObject({ source: 'evdev', portal: 'binding', trigger: '' })

    bridge.emit(KEY_SOURCE_EVENT, BOUND)
    expect(keySource.view).toMatchObject({ source: 'portal', portal: 'bound', trigger: 'Ctrl derecho' })

    bridge.once('key_source_status', () => ({ ...BOUND, source: 'binding', choice: 'binding' }))
    settings.pttSource = 'binding'
    await nextTick()
    await settle()
    expect(bridge.of('key_source_status')).toHaveLength(2)
    expect(keySource.view.source).toBe('binding')

    keySource.dispose()
    expect(bridge.subscribers(KEY_SOURCE_EVENT)).toBe(0)
  })

  it('"Cambiar atajo" asks the desktop, and says why when it cannot', async () => {
    bridge.reset()
    bridge.always('key_source_status', () => BOUND)
    const keySource = createKeySource(reactive({ pttSource: 'auto' }))
    await keySource.start()
    bridge.once('configure_shortcut', () => null)
    await keySource.configure()
    expect(keySource.view.configureError).toBe('')
    bridge.failOnce('configure_shortcut', 'el escritorio no abrió los ajustes del atajo: sin respuesta')
    await keySource.configure()
    expect(bridge.of('configure_shortcut')).toHaveLength(2)
    expect(keySource.view.configureError).toBe('el escritorio no abrió los ajustes del atajo: sin respuesta')
    keySource.dispose()
  })

  it('an unknown answer shows nothing', async () => {
    bridge.reset()
    bridge.once('key_source_status', () => ({ source: 'evdev', portal: 'sideways' }))
    const keySource = createKeySource(reactive({ pttSource: 'auto' }))
    await keySource.start()
    expect(keySource.view).toMatchObject({ source: 'evdev', portal: 'off', canConfigure: false })
    keySource.dispose()
  })
})

describe('ShortcutStatus', () => {
  const base: KeySourceView = {
    source: 'portal', portal: 'bound', trigger: 'Ctrl derecho', failure: '', canConfigure: true, configureError: '',
  }
  function mountStatus(status: Partial<KeySourceView>, locale: 'es' | 'en' = 'es') {
    const i18n = createPageI18n()
    setLocale(i18n.global, locale)
    return mount(ShortcutStatus, { props: { status: { ...base, ...status } }, global: { plugins: [i18n] } })
  }

  it.each([
    ['bound', {}, 'Atajo del escritorio: Ctrl derecho', true],
    ['bound, a portal that cannot show its settings', { canConfigure: false }, 'Atajo del escritorio: Ctrl derecho', false],
    ['the dialog open', { portal: 'binding', trigger: '' }, '⏳ Esperando al escritorio: confirma el atajo en su ventana…', false],
    ['failed', { portal: 'failed', trigger: '', canConfigure: false,
      failure: 'el escritorio no enlazó el atajo: no eligiste ninguna tecla' },
    'Sin atajo del escritorio: el escritorio no enlazó el atajo: no eligiste ninguna tecla', false],
  ] as const)('%s', (_name, status, line, button) => {
    const w = mountStatus(status as Partial<KeySourceView>)
    expect(w.find('.shortcut-line').text().replace(/\s*Cambiar atajo$/, '')).toBe(line)
    expect(w.find('.shortcut-change').exists()).toBe(button)
  })

  it('shows nothing on an X11 session', () => {
    expect(mountStatus({ portal: 'off', source: 'xinput2' }).find('.shortcut-status').exists()).toBe(false)
  })

  it('the button asks for the desktop\'s settings, and a failure is shown', async () => {
    const w = mountStatus({ configureError: 'el escritorio no abrió los ajustes del atajo: x' }, 'en')
    expect(w.find('.shortcut-line').text()).toContain('Desktop shortcut: Ctrl derecho')
    await w.find('.shortcut-change').trigger('click')
    expect(w.emitted('configure')).toEqual([[]])
    expect(w.find('[role="alert"]').text()).toBe('el escritorio no abrió los ajustes del atajo: x')
  })
})
