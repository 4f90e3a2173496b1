// The system check on the page: what it sends, the report it shows with a
// mark and fix hints per row, the level meter while it runs, the re-run
// button and the start banner (only when dictation cannot work).

import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import App from '../src/App.vue'
import SystemCheckSection from '../src/components/SystemCheckSection.vue'
import { CATALOGUES, createPageI18n, setLocale } from '../src/i18n'
import { DEFAULT_SETTINGS } from '../src/settings'
import { createSystemCheck, LEVEL_EVENT, type CheckReport, type CheckRow, type SystemCheckView } from '../src/systemCheck'
import { bridge } from './dictation-fake-bridge'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

function row(check: CheckRow['check'], status: CheckRow['status'], extra: Partial<CheckRow> = {}): CheckRow {
  return { check, status, findings: [], hints: [], stopsDictation: false, ...extra }
}

const MIC_CLOSED = row('microphone', 'error', {
  stopsDictation: true,
  findings: [{ level: 'error', code: 'microphone_closed', values: { device: 'hw:9', error: 'audio open error' } }],
  hints: [{ code: 'microphone_choose', commands: ['arecord -l'], values: {} }],
})
const DELIVERY_CLIPBOARD = row('delivery', 'warning', {
  findings: [{ level: 'warning', code: 'delivery_clipboard_only', values: { session: 'wayland' } }],
  hints: [{ code: 'install_wtype', commands: ['sudo apt install wtype'], values: {} }],
})
const MODEL_OK = row('model', 'ok', {
  findings: [{ level: 'ok', code: 'model_ready', values: { model: 'tiny', engine: 'Whisper', sizeMb: 74 } }],
})

function report(rows: CheckRow[]): CheckReport {
  return { rows, stopsDictation: rows.some((r) => r.stopsDictation) }
}

const settle = () => new Promise((r) => setTimeout(r, 0))

describe('system check flow', () => {
  it('sends the chosen microphone, model, spoken language and delivery settings', async () => {
    bridge.reset()
    bridge.always('system_check', () => report([MODEL_OK]))
    const settings = {
      ...DEFAULT_SETTINGS,
      audioDevice: 'plughw:1,0',
      whisperModel: 'tiny',
      whisperLanguage: 'ca',
      autotype: false,
    }
    const check = createSystemCheck(settings)
    await check.start()
    expect(bridge.of('system_check')[0].args).toEqual({
      device: 'plughw:1,0',
      model: 'tiny',
      language: 'ca',
      autotype: false,
      copyClipboard: true,
      autoLaunch: true,
    })
    // The system default is no device at all: the native rules choose it.
    const plain = createSystemCheck({ ...DEFAULT_SETTINGS, audioDevice: '' })
    await plain.run()
    expect(bridge.of('system_check')[1].args).not.toHaveProperty('device')
    check.dispose()
  })

  it('waits for start at login to be in line before the first check', async () => {
    bridge.reset()
    bridge.always('system_check', () => report([MODEL_OK]))
    let release = () => {}
    const ready = new Promise<void>((r) => (release = r))
    const check = createSystemCheck(DEFAULT_SETTINGS)
    const started = check.start(ready)
    await settle()
    expect(bridge.of('system_check')).toHaveLength(0)
    release()
    await started
    expect(bridge.of('system_check')).toHaveLength(1)
    check.dispose()
  })

  it('shows the banner at start only when a failure stops dictation, and a passing re-run takes it away', async () => {
    bridge.reset()
    bridge.once('system_check', () => report([DELIVERY_CLIPBOARD, MODEL_OK]))
    const fine = createSystemCheck(DEFAULT_SETTINGS)
    await fine.start()
    expect(fine.view.bannerVisible).toBe(false)
    expect(fine.view.rows.map((r) => r.status)).toEqual(['warning', 'ok'])
    fine.dispose()

    bridge.once('system_check', () => report([MIC_CLOSED]))
    const broken = createSystemCheck(DEFAULT_SETTINGS)
    await broken.start()
    expect(broken.view.bannerVisible).toBe(true)
    // A re-run that still fails keeps it; one that passes removes it.
    bridge.once('system_check', () => report([MIC_CLOSED]))
    await broken.run()
    expect(broken.view.bannerVisible).toBe(true)
    bridge.once('system_check', () => report([MODEL_OK]))
    await broken.run()
    expect(broken.view.bannerVisible).toBe(false)
    broken.dispose()
  })

  it('a re-run never shows the banner; one run at a time', async () => {
    bridge.reset()
    const check = createSystemCheck(DEFAULT_SETTINGS)
    const held = bridge.hold('system_check')
    const first = check.run()
    const second = check.run()
    expect(check.view.running).toBe(true)
    held.resolve(report([MIC_CLOSED]))
    await Promise.all([first, second])
    expect(bridge.of('system_check')).toHaveLength(1)
    expect(check.view.running).toBe(false)
    expect(check.view.bannerVisible).toBe(false)
  })

  it('follows the level only while the check runs', async () => {
    bridge.reset()
    bridge.always('system_check', () => report([MODEL_OK]))
    const check = createSystemCheck(DEFAULT_SETTINGS)
    await check.start()
    bridge.emit(LEVEL_EVENT, 0.7)
    expect(check.view.micLevel).toBeNull()
    const held = bridge.hold('system_check')
    const running = check.run()
    expect(check.view.micLevel).toBe(0)
    bridge.emit(LEVEL_EVENT, 0.4)
    expect(check.view.micLevel).toBe(0.4)
    held.resolve(report([MODEL_OK]))
    await running
    expect(check.view.micLevel).toBeNull()
    check.dispose()
    expect(bridge.subscribers(LEVEL_EVENT)).toBe(0)
  })

  it('a check that cannot run says why and keeps the last rows', async () => {
    bridge.reset()
    bridge.once('system_check', () => report([MODEL_OK]))
    const check = createSystemCheck(DEFAULT_SETTINGS)
    await check.run()
    bridge.failOnce('system_check', 'Command system_check not found')
    await check.run()
    expect(check.view.error).toBe('Command system_check not found')
    expect(check.view.rows).toHaveLength(1)
  })
})

describe('system check section', () => {
  function mountSection(view: SystemCheckView, locale: 'es' | 'en' = 'es') {
    const i18n = createPageI18n()
    setLocale(i18n.global, locale)
    return mount(SystemCheckSection, { props: { check: view }, global: { plugins: [i18n] } })
  }
  const idle: SystemCheckView = { running: false, rows: [], error: '', micLevel: null, bannerVisible: false }

  it('shows a mark, the findings in the language and the commands to copy', async () => {
    const w = mountSection({ ...idle, rows: [MIC_CLOSED, DELIVERY_CLIPBOARD, MODEL_OK] })
    expect(w.find('h2').text()).toBe(CATALOGUES.es.check.section)
    const rows = w.findAll('.check-row')
    expect(rows.map((r) => r.attributes('data-status'))).toEqual(['error', 'warning', 'ok'])
    expect(rows.map((r) => r.find('.check-mark').text())).toEqual(['✖', '⚠', '✔'])
    expect(rows[0].find('.check-mark').attributes('aria-label')).toBe('Error')
    expect(rows[0].find('.check-finding').text()).toBe('«hw:9» no se abre: audio open error')
    // The session reads as the user knows it.
    expect(rows[1].find('.check-finding').text()).toContain('Wayland:')
    expect(rows[1].find('.check-finding').text()).toContain('portapapeles')
    expect(rows[1].find('code').text()).toBe('sudo apt install wtype')
    await rows[1].find('.check-copy').trigger('click')
    expect(w.emitted('copy')).toEqual([['sudo apt install wtype']])
    expect(rows[2].findAll('.check-hint')).toHaveLength(0)
  })

  it('every finding and hint code the native side sends has a text in each language', () => {
    // The codes of src/system_check/report.cpp.
    const findings = [
      'keyboards_listening', 'keyboards_xinput', 'keyboards_unreadable', 'keyboards_none', 'keyboards_portal',
      'keyboards_portal_failed', 'keyboards_binding', 'microphone_ok',
      'microphone_silent',
      'microphone_closed', 'model_ready', 'model_download', 'model_damaged', 'model_unknown', 'model_language', 'delivery_paste',
      'delivery_clipboard_only', 'delivery_clipboard_chosen', 'delivery_window_only', 'delivery_nowhere',
      'wl_copy_missing', 'notifications_ok', 'notifications_none', 'notify_send_missing', 'tray_ok', 'tray_none',
      'tray_library_missing', 'autostart_on', 'autostart_off', 'autostart_mismatch',
    ]
    const hints = [
      'input_group', 'relogin', 'input_devices', 'keyboard_plug', 'microphone_choose', 'microphone_volume',
      'model_choose', 'model_language', 'delivery_settings', 'ydotool_daemon', 'install_ydotool', 'install_wtype',
      'install_wl_copy', 'install_notify_send', 'notification_server', 'install_tray_library', 'tray_host',
      'autostart_toggle', 'binding_sway', 'binding_hyprland',
    ]
    for (const [code, catalogue] of Object.entries(CATALOGUES)) {
      expect(Object.keys(catalogue.check_finding).sort(), code).toEqual([...findings].sort())
      expect(Object.keys(catalogue.check_hint).sort(), code).toEqual([...hints].sort())
    }
  })

  it('the English catalogue fills the values', () => {
    const w = mountSection({ ...idle, rows: [MODEL_OK] }, 'en')
    expect(w.find('.check-finding').text()).toBe('The model tiny (Whisper) is ready (74 MB).')
  })

  it.each([
    { locale: 'es', finding: 'Parakeet no reconoce el catalán: con el modelo parakeet-tdt-0.6b-v3 no se puede dictar en ese idioma.' },
    { locale: 'en', finding: 'Parakeet does not recognise Catalan: the model parakeet-tdt-0.6b-v3 cannot dictate in that language.' },
  ] as const)('names the engine and the spoken language it does not cover ($locale)', ({ locale, finding }) => {
    const model = row('model', 'error', {
      findings: [
        { level: 'error', code: 'model_language', values: { model: 'parakeet-tdt-0.6b-v3', engine: 'Parakeet', language: 'ca' } },
        { level: 'ok', code: 'model_ready', values: { model: 'parakeet-tdt-0.6b-v3', engine: 'Parakeet', sizeMb: 1198 } },
      ],
      hints: [{ code: 'model_language', commands: [], values: {} }],
    })
    const w = mountSection({ ...idle, rows: [model] }, locale)
    expect(w.find('.check-finding').text()).toBe(finding)
  })

  it('shows the level meter while the check runs, and the button says so', async () => {
    const w = mountSection({ ...idle, running: true, micLevel: 0.5 })
    expect(w.find('meter').attributes('value')).toBe('0.5')
    expect(w.find('.system-check-run').attributes('disabled')).toBeDefined()
    await w.setProps({ check: { ...idle, rows: [MODEL_OK] } })
    expect(w.find('meter').exists()).toBe(false)
    await w.find('.system-check-run').trigger('click')
    expect(w.emitted('run')).toHaveLength(1)
  })
})

describe('start banner in the window', () => {
  it('leads to the section and can be closed', async () => {
    const i18n = createPageI18n()
    setLocale(i18n.global, 'es')
    const view: SystemCheckView = { running: false, rows: [MIC_CLOSED], error: '', micLevel: null, bannerVisible: true }
    const w = mount(App, {
      props: { settings: { ...DEFAULT_SETTINGS }, systemCheck: view },
      global: { plugins: [i18n] },
      attachTo: document.body,
    })
    const banner = w.find('.check-banner')
    expect(banner.text()).toContain(CATALOGUES.es.check.banner)
    const section = document.getElementById('system-check')!
    const scrolled = vi.fn()
    section.scrollIntoView = scrolled
    await banner.find('.check-banner-link').trigger('click')
    expect(scrolled).toHaveBeenCalled()
    await banner.find('.check-banner-close').trigger('click')
    expect(w.emitted('check-dismiss')).toHaveLength(1)
    await w.setProps({ systemCheck: { ...view, bannerVisible: false } })
    await nextTick()
    expect(w.find('.check-banner').exists()).toBe(false)
    w.unmount()
  })
})

describe('fillIn', () => {
  it('replaces known names and leaves the rest as written', async () => {
    const { fillIn } = await import('../src/i18n/texts')
    expect(fillIn('{a} y {b} {a}', { a: 1, b: 'dos' })).toBe('1 y dos 1')
    expect(fillIn('{missing} {a}', { a: '{b}', b: 'x' })).toBe('{missing} {b}')
  })
})
