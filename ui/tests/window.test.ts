import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createApp, nextTick, reactive } from 'vue'
import App from '../src/App.vue'
import { CATALOGUES, MARKUP_KEYS, createPageI18n, type Catalogue, type LocaleCode } from '../src/i18n'
import {
  DEFAULT_SETTINGS,
  SAVE_DELAY_MS,
  SETTINGS_STORAGE_KEY,
  createSettings,
  watchSettings,
  type Settings,
} from '../src/settings'
import { idleDictationView, idleUpdatesView, type DictationView, type UpdatesView } from '../src/view-state'
import { forgetModels, modelInfoFrom, modelList, type ModelInfo } from '../src/models'
import { FAKE_MODELS } from './dictation-fake-bridge'
import { fakeNative, settle, type FakeNative } from './native'
import { restoreStorage, spyOnStorage } from './storage'

let wrapper: VueWrapper
let settings: Settings
let dictation: DictationView
let updates: UpdatesView
let native: FakeNative
let stopWatchers: () => void

function mountWindow(
  options: { stored?: Partial<Settings>; locale?: LocaleCode; messages?: Record<string, Catalogue> } = {},
) {
  if (options.stored) localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(options.stored))
  settings = createSettings()
  stopWatchers = watchSettings(settings)
  dictation = reactive(idleDictationView())
  updates = reactive(idleUpdatesView())
  const i18n = createPageI18n(options.locale ?? 'es', options.messages)
  wrapper = mount(App, {
    props: { settings, dictation, updates },
    global: { plugins: [i18n] },
    attachTo: document.body,
  })
  return wrapper
}

beforeEach(() => {
  localStorage.clear()
  native = fakeNative()
  // The model store's list, as it answers at start.
  modelList.models = FAKE_MODELS.map((m) => modelInfoFrom(m) as ModelInfo)
  modelList.loaded = true
})

afterEach(async () => {
  wrapper?.unmount()
  stopWatchers?.()
  await settle()
  native.stop()
  restoreStorage()
  forgetModels()
})

describe('texts', () => {
  it('inserts only the three markup keys as markup', async () => {
    // Every text becomes "<i>key</i>": only markup keys may turn into elements.
    const keyed: Record<string, Record<string, string>> = {}
    for (const [namespace, names] of Object.entries(CATALOGUES.es))
      keyed[namespace] = Object.fromEntries(Object.keys(names).map((n) => [n, `<i>${namespace}.${n}</i>`]))
    mountWindow({ messages: { es: keyed as unknown as Catalogue } })
    await nextTick()
    const italic = wrapper.findAll('i').map((el) => el.text())
    expect(italic.sort()).toEqual([...MARKUP_KEYS].sort())
    expect(wrapper.text()).toContain('<i>model.first_download_hint</i>')
    expect(wrapper.text()).toContain('<i>app.tagline</i>')
  })

  it('shows the bold passages of the real hints in bold', () => {
    mountWindow()
    expect(wrapper.findAll('.hint strong').map((el) => el.text())).toEqual([
      'Recomendado OFF si dictas frases cortas',
      'NO se añade al texto final',
    ])
  })

  it('switches every catalogue text at once and leaves the box message alone', async () => {
    mountWindow({ stored: { whisperLanguage: '' } })
    dictation.lastText = '❌ stop: arecord no está instalado'
    dictation.lastTranscription = 'Hola'
    await nextTick()
    const fieldValue = (label: string) =>
      wrapper.findAll('.field').find((f) => f.find('.field-label').text() === label)!.find('.custom-select-value').text()
    const optionTexts = (label: string) =>
      wrapper
        .findAll('.field')
        .find((f) => f.find('.field-label').text() === label)!
        .findAll('[role="option"]')
        .map((o) => o.text())
    expect(fieldValue('Tecla activación')).toBe('Ctrl Derecho')
    await wrapper.find('button.flag[data-locale="en"]').trigger('click')
    expect(wrapper.find('[data-section="model"] .section-title').text()).toBe('📋 Model')
    expect(wrapper.find('.status-label').text()).toBe('🦜 Ready to listen')
    expect(wrapper.find('.test-button').text()).toBe('🦜 Test recording 5s')
    expect(wrapper.find('.last-text').text()).toBe('❌ stop: arecord no está instalado')
    // The option lists and the buttons by the box follow too; stored values do not change.
    expect(wrapper.find('.key-chip').text()).toBe('Right Ctrl')
    expect(fieldValue('Activation key')).toBe('Right Ctrl')
    expect(settings.pttKey).toBe('KEY_RIGHTCTRL')
    expect(optionTexts('Activation key')).toEqual([
      'Right Ctrl',
      'Right Alt',
      'Right Shift',
      '⊞ Right Win',
      'Caps Lock',
      'F12',
      'Insert',
      'Pause',
    ])
    expect(fieldValue('Output')).toBe('Transcribe')
    expect(optionTexts('Output')).toEqual([
      'TranscribeText in the same language',
      'Translate → EnglishWhisper only translates into English',
    ])
    expect(fieldValue('Source language')).toBe('Auto-detect')
    expect(optionTexts('Quality')[0]).toBe('TinyFastest · all languages · 74 MB · downloaded on first use')
    expect(wrapper.find('.copy-button').text()).toBe('📋 Copy')
    expect(wrapper.find('.copy-button').attributes('title')).toBe('Copy to clipboard')
    expect(wrapper.find('.clear-button').text()).toBe('🗑 Clear')
    expect(wrapper.find('.clear-button').attributes('title')).toBe('Clear the box')
    // Each language's own name, in every language.
    const flags = wrapper.findAll('button.flag')
    expect(flags.map((f) => f.attributes('aria-label'))).toEqual(['Español', 'Català', 'English', 'Français', 'Italiano', 'Deutsch'])
    expect(flags.map((f) => f.attributes('title'))).toEqual(flags.map((f) => f.attributes('aria-label')))
    expect(flags.filter((f) => f.classes('active')).map((f) => f.attributes('data-locale'))).toEqual(['en'])
  })
})

describe('layout', () => {
  it('has the blocks in order and the sections in single-column order', () => {
    mountWindow()
    const blocks = wrapper.findAll('.window > *').map((el) => el.classes()[0])
    expect(blocks).toEqual(['brand', 'status-bar', 'columns', 'last-transcription', 'actions', 'autosave-note'])
    const sections = wrapper.findAll('[data-section]').map((el) => el.attributes('data-section'))
    expect(sections).toEqual(['model', 'system', 'behavior', 'vocabulary', 'autotext', 'text'])
    expect(wrapper.find('.brand-logo').attributes()).toMatchObject({ alt: 'Quedra', width: '64', height: '64' })
  })

  it('drops the status bar with showStatusTags off and brings it back', async () => {
    mountWindow({ stored: { showStatusTags: false } })
    expect(wrapper.find('.status-bar').exists()).toBe(false)
    settings.showStatusTags = true
    await nextTick()
    expect(wrapper.find('.status-bar').exists()).toBe(true)
  })
})

describe('controls bound both ways', () => {
  const switches: Array<{ label: string; field: keyof Settings }> = [
    { label: 'Filtro VAD (recorta silencios)', field: 'whisperVad' },
    { label: 'Copiar al portapapeles', field: 'copyClipboard' },
    { label: 'Auto-pegar tras transcribir', field: 'autotype' },
    { label: 'Efecto máquina de escribir', field: 'typewriter' },
    { label: 'Mostrar etiquetas de estado arriba', field: 'showStatusTags' },
    { label: 'Arrancar Quedra al iniciar sesión del SO', field: 'autoLaunch' },
    { label: 'Comprobar actualizaciones automáticamente', field: 'autoUpdate' },
    { label: 'Puntuación dictada', field: 'spokenPunctuation' },
    { label: 'Quitar muletillas', field: 'removeFillers' },
  ]
  const checkboxFor = (label: string) =>
    wrapper.findAll('label').find((l) => l.text() === label)!.find('input[type="checkbox"]')

  it.each(switches)('$field follows and drives its check box', async ({ label, field }) => {
    mountWindow()
    const box = checkboxFor(label)
    const start = DEFAULT_SETTINGS[field] as boolean
    expect((box.element as HTMLInputElement).checked).toBe(start)
    await box.setValue(!start)
    expect(settings[field]).toBe(!start)
    settings[field] = start
    await nextTick()
    expect((box.element as HTMLInputElement).checked).toBe(start)
  })

  const lists: Array<{ label: string; field: keyof Settings; pick: string; value: string }> = [
    { label: 'Calidad', field: 'whisperModel', pick: 'Large v3', value: 'large-v3' },
    { label: 'Idioma origen', field: 'whisperLanguage', pick: 'Auto-detectar', value: '' },
    { label: 'Salida', field: 'whisperTask', pick: 'Traducir → Inglés', value: 'translate' },
    { label: 'Ventana de reconocimiento', field: 'whisperWindow', pick: 'Completa (30 s)', value: 'full' },
    { label: 'Tecla activación', field: 'pttKey', pick: '⊞ Win Derecho', value: 'KEY_RIGHTMETA' },
    { label: 'Modo de la tecla', field: 'pttMode', pick: 'Pulsar para empezar, pulsar para terminar', value: 'toggle' },
    { label: 'Origen de la tecla', field: 'pttSource', pick: 'Dispositivos de entrada (/dev/input, grupo input)', value: 'evdev' },
  ]
  it.each(lists)('$field is set by its drop-down', async ({ label, field, pick, value }) => {
    mountWindow()
    const row = wrapper.findAll('.field').find((f) => f.find('.field-label').text() === label)!
    await row.find('.custom-select-button').trigger('click')
    const option = row.findAll('[role="option"] button').find((b) => b.find('.option-label').text() === pick)!
    await option.trigger('click')
    expect(settings[field]).toBe(value)
    expect(row.find('.custom-select-value').text()).toBe(pick)
  })

  it.each([
    { selector: '#auto-prefix-input', field: 'autoPrefix' },
    { selector: '#auto-suffix-input', field: 'autoSuffix' },
    { selector: 'textarea.vocabulary-input', field: 'whisperInitialPrompt' },
  ])('$field is written at the first keystroke and after the burst', async ({ selector, field }) => {
    mountWindow()
    await settle()
    const writes: unknown[] = []
    spyOnStorage('setItem', (key, value) => {
      if (key === SETTINGS_STORAGE_KEY) writes.push(JSON.parse(value)[field])
    })
    const input = wrapper.find(selector)
    for (const text of ['H', 'Ho', 'Hol']) await input.setValue(text)
    expect(writes).toEqual(['H'])
    await new Promise((resolve) => setTimeout(resolve, SAVE_DELAY_MS + 50))
    expect(writes).toEqual(['H', 'Hol'])
    settings[field] = 'from code'
    await nextTick()
    expect((input.element as HTMLInputElement).value).toBe('from code')
  })

  it('sends a key chosen in the window to the key listener', async () => {
    mountWindow()
    await settle()
    native.calls.length = 0
    const row = wrapper.findAll('.field').find((f) => f.find('.field-label').text() === 'Tecla activación')!
    await row.find('.custom-select-button').trigger('click')
    await row.findAll('[role="option"] button')[5].trigger('click')
    await settle()
    expect(native.calls).toEqual([{ name: 'update_ptt_key', args: { keyName: 'KEY_F12' } }])
    expect(wrapper.find('.key-chip').text()).toBe('F12')
  })

  it('shows an unlisted key as the placeholder in its list and raw in the chip', () => {
    mountWindow({ stored: { pttKey: 'KEY_SCROLLLOCK' } })
    const row = wrapper.findAll('.field').find((f) => f.find('.field-label').text() === 'Tecla activación')!
    expect(row.find('.custom-select-value').text()).toBe('Selecciona...')
    expect(wrapper.find('.key-chip').text()).toBe('KEY_SCROLLLOCK')
  })

  it('words the placeholder in the interface language', () => {
    mountWindow({ stored: { pttKey: 'KEY_SCROLLLOCK' }, locale: 'fr' })
    const row = wrapper.findAll('.field').find((f) => f.find('.field-label').text() === "Touche d'activation")!
    expect(row.find('.custom-select-value').text()).toBe('Sélectionnez...')
    expect(settings.pttKey).toBe('KEY_SCROLLLOCK')
  })
})

describe('dictation state', () => {
  const looks: Array<{ name: string; flags: Partial<DictationView>; state: string; label: string }> = [
    { name: 'idle', flags: {}, state: 'state-idle', label: '🦜 Listo para escuchar' },
    { name: 'recording wins', flags: { recording: true, transcribing: true, delivering: true }, state: 'state-recording', label: '🦜 Escuchando… (suelta la tecla)' },
    { name: 'transcribing shows the box message', flags: { transcribing: true, delivering: true, lastText: '✏️ Transcribiendo audio de 3s (~2s)...' }, state: 'state-transcribing', label: '✏️ Transcribiendo audio de 3s (~2s)...' },
    { name: 'transcribing with an empty box', flags: { transcribing: true }, state: 'state-transcribing', label: '✏️ Transcribiendo…' },
    { name: 'delivering', flags: { delivering: true, lastText: 'hola' }, state: 'state-delivering', label: '✍️ Pegando texto al cursor…' },
  ]
  it.each(looks)('status bar: $name', async ({ flags, state, label }) => {
    mountWindow()
    Object.assign(dictation, flags)
    await nextTick()
    const bar = wrapper.find('.status-bar')
    expect(bar.classes()).toContain(state)
    expect(bar.find('.status-label').text()).toBe(label)
  })

  it('status bar: recording in toggle mode says to press the key again', async () => {
    mountWindow()
    settings.pttMode = 'toggle'
    dictation.recording = true
    await nextTick()
    expect(wrapper.find('.status-bar .status-label').text()).toBe('🦜 Escuchando… (pulsa la tecla para terminar)')
  })

  const boxes: Array<{ text: string; hasText: boolean }> = [
    { text: '', hasText: false },
    { text: '⏳ Grabando 5s... habla ahora', hasText: false },
    { text: '✏️ Transcribiendo…', hasText: false },
    { text: 'Hola, ¿qué tal?', hasText: true },
    { text: '(sin audio detectado)', hasText: true },
    { text: '❌ start: Dispositivo ocupado', hasText: true },
  ]
  it.each(boxes)('box look for $text', async ({ text, hasText }) => {
    mountWindow()
    dictation.lastText = text
    await nextTick()
    expect(wrapper.find('.last-box').classes('has-text')).toBe(hasText)
    if (!text) expect(wrapper.find('.last-box').text()).toBe('Pulsa "Probar grabación 5s" abajo o mantén la tecla PTT para dictar')
  })

  it('shows the text recognised while speaking as in progress, over the box message', async () => {
    mountWindow()
    Object.assign(dictation, { lastText: '🦜 Escuchando…', liveText: 'hola que tal' })
    await nextTick()
    const live = wrapper.find('.last-box .last-text.in-progress')
    expect(live.find('.in-progress-mark').text()).toBe('Escuchando… (en curso)')
    expect(live.text()).toContain('hola que tal')
    expect(wrapper.find('.last-box').classes('has-text')).toBe(false)
    expect(wrapper.find('.last-box').text()).not.toContain('🦜 Escuchando…')
    dictation.liveText = ''
    await nextTick()
    expect(wrapper.find('.in-progress').exists()).toBe(false)
    expect(wrapper.find('.last-text').text()).toBe('🦜 Escuchando…')
  })

  it('shows a warning about the last dictation under its text, and nothing once it is cleared', async () => {
    mountWindow()
    const warning = '⚠️ Grabación cortada: se guardaron 3 s de 5 s y solo se transcribe esa parte.'
    Object.assign(dictation, { lastText: 'hola mundo', lastWarning: warning })
    await nextTick()
    expect(wrapper.find('.last-box .last-text').text()).toBe('hola mundo')
    expect(wrapper.find('.last-box .last-warning').text()).toBe(warning)
    expect(wrapper.find('.last-box').classes('has-text')).toBe(true)
    dictation.lastWarning = ''
    await nextTick()
    expect(wrapper.find('.last-warning').exists()).toBe(false)
  })

  it('offers copy and clear only while there is a transcription, and reports the clicks', async () => {
    mountWindow()
    expect(wrapper.find('.copy-button').exists()).toBe(false)
    dictation.lastText = dictation.lastTranscription = 'Hola'
    await nextTick()
    expect(wrapper.find('.copy-button').attributes('title')).toBe('Copiar al portapapeles')
    expect(wrapper.find('.clear-button').attributes('title')).toBe('Limpiar área')
    await wrapper.find('.copy-button').trigger('click')
    await wrapper.find('.clear-button').trigger('click')
    await wrapper.find('.test-button').trigger('click')
    expect(Object.keys(wrapper.emitted())).toEqual(expect.arrayContaining(['copy', 'clear', 'test']))
    dictation.lastText = dictation.lastTranscription = ''
    await nextTick()
    expect(wrapper.find('.copy-button').exists()).toBe(false)
  })

  it('disables the test button and shows the cursor during a test recording', async () => {
    mountWindow()
    expect(wrapper.find('.blink-cursor').exists()).toBe(false)
    Object.assign(dictation, { testRecording: true, lastText: '⏳ Grabando 5s... habla ahora' })
    await nextTick()
    const button = wrapper.find('.test-button')
    expect(button.text()).toBe('🦜 Grabando...')
    expect(button.attributes('disabled')).toBeDefined()
    expect(wrapper.find('.last-box .blink-cursor').exists()).toBe(true)
  })

  it('shows the toast in its style and the banner as a polite live region', async () => {
    mountWindow()
    const toast = wrapper.find('.toast')
    const banner = wrapper.find('.download-banner')
    expect(toast.isVisible()).toBe(false)
    expect(banner.attributes()).toMatchObject({ role: 'status', 'aria-live': 'polite' })
    dictation.toast = { text: 'Texto copiado (auto-paste falló)', style: 'error', visible: true }
    dictation.banner = { text: '📥 Descargando modelo Whisper small (466 MB)', visible: true }
    await nextTick()
    expect(toast.isVisible()).toBe(true)
    expect(toast.classes('err')).toBe(true)
    expect(toast.text()).toBe('Texto copiado (auto-paste falló)')
    expect(banner.isVisible()).toBe(true)
  })
})

describe('update controls', () => {
  const states: Array<{ state: UpdatesView['updateState']; label: string; disabled: boolean; err: boolean }> = [
    { state: 'idle', label: '🔄 Buscar actualizaciones ahora', disabled: false, err: false },
    { state: 'checking', label: '⏳ Buscando…', disabled: true, err: false },
    { state: 'downloading', label: '⬇ Descargando…', disabled: true, err: false },
    { state: 'uptodate', label: '🔄 Buscar actualizaciones ahora', disabled: false, err: false },
    { state: 'error', label: '🔄 Buscar actualizaciones ahora', disabled: false, err: true },
  ]
  it.each(states)('$state', async ({ state, label, disabled, err }) => {
    mountWindow()
    Object.assign(updates, { updateState: state, updateText: 'línea de estado' })
    await nextTick()
    const button = wrapper.find('.update-button')
    expect(button.text()).toBe(label)
    expect(button.attributes('disabled') !== undefined).toBe(disabled)
    expect(wrapper.find('.update-status').classes('err')).toBe(err)
    await button.trigger('click')
    expect(wrapper.emitted('check-updates')?.length ?? 0).toBe(disabled ? 0 : 1)
  })

  it('has no status line while the text is empty', () => {
    mountWindow()
    expect(wrapper.find('.update-status').exists()).toBe(false)
  })

  it('shows an offered update with its version, notes and "Instalar", and reports the press', async () => {
    mountWindow()
    expect(wrapper.find('.update-offer').exists()).toBe(false)
    Object.assign(updates, { updateState: 'available', offer: { version: '1.2.3', notes: 'Mejoras\nArreglos' } })
    await nextTick()
    const offer = wrapper.find('.update-offer')
    expect(offer.find('.update-offer-title').text()).toBe('Nueva versión disponible: 1.2.3')
    expect(offer.find('.update-offer-notes').text()).toBe('Mejoras\nArreglos')
    const install = offer.find('.update-install')
    expect(install.text()).toBe('Instalar')
    await install.trigger('click')
    expect(wrapper.emitted('install-update')).toHaveLength(1)
    expect(wrapper.emitted('check-updates')).toBeUndefined()
  })
})

describe('wiring as the root component', () => {
  it('calls the handlers passed as root props, the way main.ts connects the flows', async () => {
    const calls: string[] = []
    const host = document.createElement('div')
    document.body.appendChild(host)
    const dictationState = reactive({ ...idleDictationView(), lastTranscription: 'hola', lastText: 'hola' })
    const app = createApp(App, {
      settings: createSettings(),
      dictation: dictationState,
      updates: reactive({ ...idleUpdatesView(), offer: { version: '1.2.3', notes: '' } }),
      onTest: () => calls.push('test'),
      onCopy: () => calls.push('copy'),
      onClear: () => calls.push('clear'),
      onCheckUpdates: () => calls.push('check'),
      onInstallUpdate: () => calls.push('install'),
    })
    app.use(createPageI18n('es')).mount(host)
    for (const selector of ['.test-button', '.copy-button', '.clear-button', '.update-button', '.update-install'])
      host.querySelector<HTMLButtonElement>(selector)!.click()
    expect(calls).toEqual(['test', 'copy', 'clear', 'check', 'install'])
    app.unmount()
    host.remove()
  })
})

describe('text section', () => {
  const section = () => wrapper.find('[data-section="text"]')
  const rows = () =>
    section()
      .findAll('.rule-row')
      .map((row) => [
        (row.find('.rule-heard').element as HTMLInputElement).value,
        (row.find('.rule-written').element as HTMLInputElement).value,
      ])

  it.each([
    { name: 'the spoken language', stored: { whisperLanguage: 'fr' }, locale: 'es' as const, title: 'Órdenes de puntuación (Français)', first: 'virgule', escape: '«littéral»' },
    { name: 'the window language when detected', stored: { whisperLanguage: '' }, locale: 'de' as const, title: 'Satzzeichenbefehle (Deutsch)', first: 'Komma', escape: '„wörtlich“' },
  ])('shows the commands of $name', ({ stored, locale, title, first, escape }) => {
    mountWindow({ stored, locale })
    expect(section().find('summary').text()).toBe(title)
    expect(section().find('.commands-table tbody td').text()).toBe(first)
    expect(section().text()).toContain(escape)
  })

  it('says so for a spoken language without commands', () => {
    mountWindow({ stored: { whisperLanguage: 'pt' } })
    expect(section().find('.commands-table').exists()).toBe(false)
    expect(section().text()).toContain('no tiene órdenes de puntuación')
  })

  it('adds, edits, moves and deletes rules in the settings record, which is saved', async () => {
    mountWindow({ stored: { replacements: [{ heard: 'uno', written: '1' }] } })
    await section().find('.rule-add').trigger('click')
    const last = section().findAll('.rule-row')[1]
    await last.find('.rule-heard').setValue('mi correo')
    await last.find('.rule-written').setValue('Pepe@Ejemplo.es')
    await section().findAll('.rule-row')[1].findAll('button')[0].trigger('click')
    expect(rows()).toEqual([
      ['mi correo', 'Pepe@Ejemplo.es'],
      ['uno', '1'],
    ])
    await section().findAll('.rule-row')[0].find('.rule-delete').trigger('click')
    await new Promise((resolve) => setTimeout(resolve, SAVE_DELAY_MS + 50))
    expect(rows()).toEqual([['uno', '1']])
    expect(JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY)!).replacements).toEqual([{ heard: 'uno', written: '1' }])
  })

  async function importText(text: string | Uint8Array<ArrayBuffer>, name = 'reglas.txt'): Promise<void> {
    const input = section().find('input[type="file"]')
    const file = new File([text], name, { type: 'text/plain' })
    Object.defineProperty(input.element, 'files', { value: [file], configurable: true })
    await input.trigger('change')
    await new Promise((resolve) => setTimeout(resolve, 20))
    await nextTick()
  }

  it('imports a file: known phrases take the new text, others are added; an odd line is refused by number', async () => {
    mountWindow({ stored: { replacements: [{ heard: 'Mi Correo', written: 'viejo' }] } })
    await importText('mi correo => pepe@ejemplo.es\n\nquedra => Quedra\n')
    expect(rows()).toEqual([
      ['Mi Correo', 'pepe@ejemplo.es'],
      ['quedra', 'Quedra'],
    ])
    expect(wrapper.emitted('toast')!.at(-1)).toEqual(['✅ Reemplazos importados: 2', 'ok'])

    await importText('a => b\nsin flecha\n')
    expect(rows()).toHaveLength(2)
    expect(wrapper.emitted('toast')!.at(-1)).toEqual([
      '❌ Línea 2 no válida («sin flecha»): cada línea es «oído => escrito». No se ha importado nada.',
      'error',
    ])

    await importText(new Uint8Array([0x61, 0x20, 0x3d, 0x3e, 0x20, 0xff]), 'foto.jpg')
    expect(wrapper.emitted('toast')!.at(-1)).toEqual([
      '❌ foto.jpg no es un archivo de texto UTF-8. No se ha importado nada.',
      'error',
    ])
  })
})

describe('model section with Parakeet', () => {
  const field = (label: string) => wrapper.findAll('.field').find((f) => f.find('.field-label').text() === label)!
  async function pick(label: string, option: string): Promise<void> {
    await field(label).find('.custom-select-button').trigger('click')
    await field(label)
      .findAll('[role="option"] button')
      .find((b) => b.find('.option-label').text() === option)!
      .trigger('click')
  }
  const notes = () => ({
    language: wrapper.find('.model-language-note').exists() ? wrapper.find('.model-language-note').text() : null,
    output: wrapper.find('.model-output-note').exists(),
    vocabulary: wrapper.find('.vocabulary-parakeet-note').exists(),
    shownOutput: field('Salida').find('.custom-select-value').text(),
  })

  it('says beside the choice what Parakeet does not do, and keeps the stored translation for Whisper', async () => {
    mountWindow({ stored: { whisperModel: 'small', whisperLanguage: 'ca', whisperTask: 'translate' } })
    expect(notes()).toEqual({ language: null, output: false, vocabulary: false, shownOutput: 'Traducir → Inglés' })
    await pick('Calidad', 'Parakeet v3')
    expect(settings.whisperModel).toBe('parakeet-tdt-0.6b-v3')
    expect(notes()).toEqual({
      language: 'Parakeet v3 no reconoce el catalán: elige un modelo Whisper u otro idioma de origen.',
      output: true,
      vocabulary: true,
      shownOutput: 'Transcribir',
    })
    // Transcription only is offered; choosing it leaves the stored setting alone.
    await field('Salida').find('.custom-select-button').trigger('click')
    expect(field('Salida').findAll('[role="option"]').map((o) => o.find('.option-label').text())).toEqual(['Transcribir'])
    await field('Salida').find('[role="option"] button').trigger('click')
    expect(settings.whisperTask).toBe('translate')
    await pick('Idioma origen', 'Español')
    expect(notes().language).toBeNull()
    await pick('Calidad', 'Small')
    expect(notes()).toEqual({ language: null, output: false, vocabulary: false, shownOutput: 'Traducir → Inglés' })
  })
})
