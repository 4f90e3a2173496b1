// The page's history: what each dictation sends to the native history, the
// retention setting, paste again through the normal delivery queue, copy,
// the damaged-file notice and the search.

import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { reactive } from 'vue'
import HistorySection from '../src/components/HistorySection.vue'
import { createHistory, FOCUS_RETURN_MS, matchesSearch, retentionLimit } from '../src/history'
import type { History, HistoryEntry } from '../src/history'
import type { DictationSettings } from '../src/dictation'
import { createPageI18n, setPageTexts } from '../src/i18n'
import { bridge } from './dictation-fake-bridge'
import { DEFAULT_SETTINGS, holdKey, makeDictation, pass, settle } from './dictation-setup'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

const QUIET = ['notify', 'set_tray_state', 'preload_model']

/** The native history, in memory: newest first, trimmed to the limit. */
function nativeHistory(initial: HistoryEntry[] = [], movedAside: string | null = null) {
  let entries = [...initial]
  let clock = 1_000
  let aside = movedAside
  const answer = () => {
    const listing = { entries: [...entries], movedAside: aside }
    aside = null
    return listing
  }
  bridge.always('history_add', (args) => {
    const { limit, ...entry } = args
    entries = [{ ...(entry as Omit<HistoryEntry, 'at'>), at: clock++ }, ...entries].slice(
      0,
      Number(limit),
    )
    return answer()
  })
  bridge.always('history_set_limit', (args) => {
    entries = entries.slice(0, Number(args.limit))
    return answer()
  })
  bridge.always('history_clear', () => {
    entries = []
    return answer()
  })
  bridge.always('history_list', answer)
  bridge.always('window.hide', () => null)
  return { entries: () => entries }
}

function entry(text: string, at = 1): HistoryEntry {
  return { at, text, durationSeconds: 2, model: 'small', language: 'es' }
}

function setup(overrides: Partial<DictationSettings & { historyRetention: string }> = {}) {
  const settings = reactive({ ...DEFAULT_SETTINGS, historyRetention: '50', ...overrides })
  const toasts: Array<[string, string | undefined]> = []
  let deliverAgain: (text: string) => Promise<void> = async () => {}
  const history: History = createHistory({
    settings,
    deliverAgain: (text) => deliverAgain(text),
    showToast: (text, style) => toasts.push([text, style]),
  })
  const { d } = makeDictation(settings, { onDelivered: (e) => void history.record(e) })
  deliverAgain = d.deliverAgain
  return { settings, history, d, toasts }
}

describe('each delivered dictation is kept', () => {
  it('after its delivery, with the joined text, duration, model and language', async () => {
    const native = nativeHistory()
    const { history, d } = setup({ autoPrefix: 'Nota:', whisperModel: 'base', whisperLanguage: '' })
    await history.start()
    const { done } = await holdKey(d, 3150)
    await done
    await settle()
    expect(bridge.names(...QUIET)).toEqual([
      'history_set_limit',
      'start_recording_continuous',
      'stop_recording',
      'transcribe_local',
      'paste_at_cursor',
      'history_add',
      'discard_recording',
    ])
    expect(bridge.of('history_add')[0].args).toEqual({
      text: 'Nota: hola mundo',
      durationSeconds: 3,
      model: 'base',
      language: '',
      limit: 50,
    })
    expect(history.view.entries.map((e) => e.text)).toEqual(['Nota: hola mundo'])
    expect(native.entries()).toHaveLength(1)
  })

  it('newest first, whatever the delivery path; nothing when nothing was heard', async () => {
    nativeHistory()
    const { history, d, settings } = setup()
    await history.start()
    for (const [text, path] of [
      ['uno', { autotype: true, typewriter: false }],
      ['dos', { autotype: true, typewriter: true }],
      ['', { autotype: false, copyClipboard: true }],
      ['tres', { autotype: false, copyClipboard: false }],
    ] as const) {
      Object.assign(settings, path)
      bridge.once('transcribe_local', () => text)
      const { done } = await holdKey(d, 1000)
      await pass(2000)
      await done
    }
    await settle()
    expect(history.view.entries.map((e) => e.text)).toEqual(['tres', 'dos', 'uno'])
  })

  it('retention: off keeps nothing and deletes, 500 keeps more, an odd value keeps 50', async () => {
    const native = nativeHistory([entry('viejo 2', 2), entry('viejo 1', 1)])
    const { history, d, settings } = setup({ historyRetention: '500' })
    await history.start()
    expect(bridge.of('history_set_limit')[0].args).toEqual({ limit: 500 })
    expect(history.view.entries).toHaveLength(2)

    settings.historyRetention = 'off'
    await settle()
    expect(bridge.of('history_set_limit')[1].args).toEqual({ limit: 0 })
    expect(native.entries()).toEqual([])
    expect(history.view.entries).toEqual([])

    const { done } = await holdKey(d, 1000)
    await done
    await settle()
    expect(bridge.of('history_add')).toEqual([])

    expect([retentionLimit('off'), retentionLimit('50'), retentionLimit('500')]).toEqual([0, 50, 500])
    expect(retentionLimit('mil')).toBe(50)
  })

  it('starting with the history off clears what a previous run left', async () => {
    nativeHistory([entry('viejo')])
    const { history } = setup({ historyRetention: 'off' })
    await history.start()
    expect(bridge.names(...QUIET)).toEqual(['history_clear'])
    expect(history.view.entries).toEqual([])
  })
})

describe('the section buttons', () => {
  it.each([
    ['paste', { autotype: true, typewriter: false, copyClipboard: false }, 'paste_at_cursor'],
    ['typewriter', { autotype: true, typewriter: true, copyClipboard: true }, 'type_text_typewriter'],
  ])('paste again goes through the normal delivery (%s)', async (_name, path, command) => {
    nativeHistory([entry('otra vez')])
    const { history, d, settings } = setup(path)
    await history.start()
    const again = history.pasteAgain(history.view.entries[0])
    await settle()
    // The window hides first, so the paste lands in the user's application.
    expect(bridge.names(...QUIET).slice(-1)).toEqual(['window.hide'])
    await pass(FOCUS_RETURN_MS - 1)
    expect(bridge.of(command)).toEqual([])
    await pass(1)
    await pass(70 * 8)
    await again
    expect(bridge.of(command)[0].args).toMatchObject({
      text: 'otra vez',
      keepInClipboard: settings.copyClipboard,
    })
    expect(d.state.lastTranscription).toBe('otra vez')
    // It is the same text again, not a new dictation.
    expect(bridge.of('history_add')).toEqual([])
  })

  it('paste again waits for the dictation being delivered', async () => {
    nativeHistory([entry('de antes')])
    const { history, d } = setup()
    await history.start()
    const paste = bridge.hold('paste_at_cursor')
    const { done } = await holdKey(d, 1000)
    await settle()
    expect(bridge.of('paste_at_cursor')).toHaveLength(1)
    const again = history.pasteAgain(history.view.entries[0])
    await pass(FOCUS_RETURN_MS * 3)
    expect(bridge.of('paste_at_cursor')).toHaveLength(1)
    paste.resolve('paste:ydotool_ctrl_v')
    await done
    await again
    expect(bridge.of('paste_at_cursor').map((c) => c.args.text)).toEqual(['hola mundo', 'de antes'])
  })

  it('copy puts the entry on the clipboard; clear empties the history', async () => {
    nativeHistory([entry('b', 2), entry('a', 1)])
    const { history, toasts } = setup()
    await history.start()
    await history.copy(history.view.entries[1])
    expect(bridge.of('copy_to_clipboard')[0].args).toEqual({ text: 'a' })
    expect(toasts).toEqual([['📋 Copiado al portapapeles', undefined]])
    bridge.failOnce('copy_to_clipboard', 'clipboard: sin pantalla')
    await history.copy(history.view.entries[0])
    expect(toasts[1]).toEqual(['Error al copiar: clipboard: sin pantalla', 'error'])
    await history.clear()
    expect(history.view.entries).toEqual([])
  })

  const damagedPath = '/home/ana/.local/share/io.github.quedra.Desktop/history.json.damaged-1'
  it.each([
    {
      locale: 'es' as const,
      damaged: `El archivo del historial estaba dañado y se ha apartado como ${damagedPath}; empieza un historial nuevo.`,
      copied: '📋 Copiado al portapapeles',
    },
    {
      locale: 'en' as const,
      damaged: `The history file was damaged and has been moved aside as ${damagedPath}; a new history starts.`,
      copied: '📋 Copied to clipboard',
    },
  ])('in $locale: a damaged history file moved aside is reported once; failures show the native text', async ({ locale, damaged, copied }) => {
    setPageTexts(createPageI18n(locale))
    try {
      nativeHistory([entry('a')], damagedPath)
      const { history, toasts } = setup()
      await history.start()
      expect(toasts).toEqual([[damaged, 'error']])
      bridge.failOnce('history_clear', 'historial: no se puede borrar /x: Permission denied')
      await history.clear()
      expect(toasts[1]).toEqual(['❌ historial: no se puede borrar /x: Permission denied', 'error'])
      await history.copy(entry('a'))
      expect(toasts[2]).toEqual([copied, undefined])
    } finally {
      setPageTexts(null)
    }
  })
})

describe('search', () => {
  it.each([
    ['every word, any order', 'Reunión con Ana el martes', 'martes ana', true],
    ['accents and case do not matter', 'Canción de CUNA', 'cancion cuna', true],
    ['an empty query matches all', 'lo que sea', '   ', true],
    ['a missing word', 'Reunión con Ana', 'ana jueves', false],
  ])('%s', (_name, text, query, expected) => {
    expect(matchesSearch(text, query)).toBe(expected)
  })
})

describe('the history section', () => {
  function mountSection(entries: HistoryEntry[], locale: 'es' | 'en' = 'es') {
    const settings = reactive({ ...DEFAULT_SETTINGS, historyRetention: '50' })
    const history = reactive({ entries, query: '' })
    const wrapper = mount(HistorySection, {
      props: { settings: settings as never, history },
      global: { plugins: [createPageI18n(locale)] },
    })
    return { wrapper, history }
  }

  it('lists the entries as the native side orders them (newest first), filters, and emits', async () => {
    const { wrapper, history } = mountSection([
      { ...entry('tercero con canción', 3), language: '' },
      entry('segundo', 2),
      entry('primero', 1),
    ])
    const texts = () => wrapper.findAll('.history-text').map((p) => p.text())
    expect(texts()).toEqual(['tercero con canción', 'segundo', 'primero'])
    expect(wrapper.findAll('.history-paste')[0].text()).toBe('pegar de nuevo')
    expect(wrapper.find('.history-clear').text()).toBe('Borrar historial')

    await wrapper.find('.history-search').setValue('CANCION')
    expect(history.query).toBe('CANCION')
    expect(texts()).toEqual(['tercero con canción'])
    await wrapper.find('.history-paste').trigger('click')
    await wrapper.find('.history-copy').trigger('click')
    expect(wrapper.emitted('paste-again')?.[0]).toEqual([history.entries[0]])
    expect(wrapper.emitted('copy')?.[0]).toEqual([history.entries[0]])

    await wrapper.find('.history-search').setValue('nada de esto')
    expect(texts()).toEqual([])
    expect(wrapper.find('.history-empty').text()).toBe('Ningún dictado coincide con la búsqueda.')
    await wrapper.find('.history-clear').trigger('click')
    expect(wrapper.emitted('clear')).toHaveLength(1)
  })

  it('in English; clear is off while there is nothing to clear', async () => {
    const { wrapper } = mountSection([], 'en')
    expect(wrapper.find('.history-empty').text()).toBe('No dictations kept yet.')
    expect(wrapper.find('.history-clear').attributes('disabled')).toBeDefined()
    expect(wrapper.find('.section-title').text()).toBe('🕘 History')
  })
})
