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
  bridge.always('history_remove', (args) => {
    const gone = entries.filter((e) => e.take === args.take)
    entries = entries.filter((e) => e.take !== args.take)
    for (const e of gone) deletedTakes.push(String(e.take))
    return answer()
  })
  bridge.always('window.hide', () => null)
  // The takes the native side deleted with their entries.
  const deletedTakes: string[] = []
  return { entries: () => entries, deletedTakes }
}

function entry(text: string, at = 1): HistoryEntry {
  return { at, text, durationSeconds: 2, model: 'small', language: 'es' }
}

function setup(overrides: Partial<DictationSettings & { historyRetention: string }> = {}) {
  const settings = reactive({ ...DEFAULT_SETTINGS, historyRetention: '50', ...overrides })
  const toasts: Array<[string, string | undefined]> = []
  let deliverAgain: (text: string) => Promise<void> = async () => {}
  let retryTake: (path: string, seconds: number) => Promise<void> = async () => {}
  const history: History = createHistory({
    settings,
    deliverAgain: (text) => deliverAgain(text),
    retryTake: (path, seconds) => retryTake(path, seconds),
    showToast: (text, style) => toasts.push([text, style]),
  })
  const { d } = makeDictation(settings, {
    onDelivered: (e) => void history.record(e),
    keepFailedTake: (failed) => history.keepFailed(failed),
  })
  deliverAgain = d.deliverAgain
  retryTake = d.retryTake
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

describe('a dictation not recognised', () => {
  const TAKE = '/tmp/tarvo_rec.wav'
  const REFUSED = 'error HTTP descargando modelo: Failed to connect to 127.0.0.1 port 9: Connection refused'

  async function failedDictation(d: ReturnType<typeof setup>['d'], heldMs = 2000): Promise<void> {
    bridge.failOnce('transcribe_local', REFUSED)
    const { done } = await holdKey(d, heldMs)
    await done
    await settle()
  }

  it('keeps its take in the history with the reason; Retry delivers it once, then entry and take go', async () => {
    const native = nativeHistory([entry('de antes')])
    const { history, d, toasts } = setup({ whisperModel: 'tiny' })
    await history.start()
    await failedDictation(d)
    expect(bridge.of('discard_recording')).toEqual([])
    expect(bridge.of('history_add')[0].args).toEqual({
      text: '',
      take: TAKE,
      error: REFUSED,
      durationSeconds: 2,
      model: 'tiny',
      language: 'es',
      limit: 50,
    })
    expect(d.state.lastText).toBe(`❌ stop: ${REFUSED}`)
    expect({ text: d.toast.text, style: d.toast.style }).toEqual({
      text: 'La grabación no se ha perdido: está en el historial, pulsa «Reintentar» cuando puedas.',
      style: 'error',
    })
    expect(toasts).toEqual([])
    const kept = history.view.entries[0]
    expect(kept).toMatchObject({ take: TAKE, error: REFUSED, text: '' })

    // Retried twice in a row (a double click): recognised and delivered once.
    const retried = Promise.all([history.retry(kept), history.retry(kept)])
    expect(history.view.retrying).toEqual([TAKE])
    await pass(1000)
    await retried
    await settle()
    expect(bridge.of('transcribe_local').map((c) => c.args.audioPath)).toEqual([TAKE, TAKE])
    expect(bridge.of('paste_at_cursor').map((c) => c.args.text)).toEqual(['hola mundo'])
    expect(bridge.of('history_remove').map((c) => c.args)).toEqual([{ take: TAKE }])
    expect(native.deletedTakes).toEqual([TAKE])
    expect(bridge.of('discard_recording')).toEqual([])
    expect(history.view.entries.map((e) => e.text)).toEqual(['hola mundo', 'de antes'])
    expect(history.view.retrying).toEqual([])
    expect(d.state.lastText).toBe('hola mundo')
  })

  it('a retry that fails again keeps it; Delete removes it; with the history off the take is deleted', async () => {
    const native = nativeHistory()
    const { history, d, settings, toasts } = setup()
    await history.start()
    await failedDictation(d)
    const kept = history.view.entries[0]

    bridge.failOnce('transcribe_local', 'failed to load model /m/ggml-small.bin: Failed to create a new whisper context.')
    await history.retry(kept)
    expect(toasts.at(-1)).toEqual([
      '❌ failed to load model /m/ggml-small.bin: Failed to create a new whisper context.',
      'error',
    ])
    expect(d.state.lastText).toBe(
      '❌ failed to load model /m/ggml-small.bin: Failed to create a new whisper context.',
    )
    expect(bridge.of('history_remove')).toEqual([])
    expect(history.view.entries).toEqual([kept])
    expect(bridge.of('paste_at_cursor')).toEqual([])

    await history.remove(kept)
    expect(native.deletedTakes).toEqual([TAKE])
    expect(history.view.entries).toEqual([])
    // A delivered text has no take: nothing to remove.
    await history.remove(entry('texto'))
    expect(bridge.of('history_remove')).toHaveLength(1)

    settings.historyRetention = 'off'
    await settle()
    await failedDictation(d)
    expect(bridge.of('history_add')).toHaveLength(1)
    expect(bridge.of('discard_recording').map((c) => c.args.path)).toEqual([TAKE])
  })

  it('a take the native history will not keep (gone meanwhile) is deleted as any other', async () => {
    nativeHistory()
    const { history, d, toasts } = setup()
    await history.start()
    bridge.failOnce('history_add', `historial: la grabación ya no existe: ${TAKE}`)
    await failedDictation(d)
    expect(bridge.of('discard_recording').map((c) => c.args.path)).toEqual([TAKE])
    expect(toasts.at(-1)).toEqual([`❌ historial: la grabación ya no existe: ${TAKE}`, 'error'])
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
    const history = reactive({ entries, query: '', retrying: [] as string[] })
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

  it.each([
    { locale: 'es' as const, label: '❌ No reconocido', retry: '🔁 Reintentar', retrying: '⏳ Reintentando…', del: '🗑 Borrar' },
    { locale: 'en' as const, label: '❌ Not recognised', retry: '🔁 Retry', retrying: '⏳ Retrying…', del: '🗑 Delete' },
  ])('in $locale: a take not recognised shows why, with Retry and Delete', async ({ locale, label, retry, retrying, del }) => {
    const kept = { ...entry('', 2), take: '/run/user/1000/quedra/take-AAAAAA.wav', error: 'sin red' }
    const { wrapper, history } = mountSection([kept, entry('primero', 1)], locale)
    expect(wrapper.findAll('.history-text').map((p) => p.text())).toEqual(['primero'])
    const shown = wrapper.find('.history-kept')
    expect(shown.find('.history-not-recognised').text()).toBe(label)
    expect(shown.find('.history-reason').text()).toBe('sin red')
    expect(shown.find('.history-copy').exists()).toBe(false)
    expect(shown.find('.history-retry').text()).toBe(retry)
    expect(shown.find('.history-delete').text()).toBe(del)
    await shown.find('.history-retry').trigger('click')
    await shown.find('.history-delete').trigger('click')
    expect(wrapper.emitted('retry')).toEqual([[history.entries[0]]])
    expect(wrapper.emitted('delete')).toEqual([[history.entries[0]]])

    history.retrying.push(kept.take)
    await wrapper.vm.$nextTick()
    expect(shown.find('.history-retry').text()).toBe(retrying)
    expect(shown.find('.history-retry').attributes('disabled')).toBeDefined()
    expect(shown.find('.history-delete').attributes('disabled')).toBeDefined()
  })

  it('in English; clear is off while there is nothing to clear', async () => {
    const { wrapper } = mountSection([], 'en')
    expect(wrapper.find('.history-empty').text()).toBe('No dictations kept yet.')
    expect(wrapper.find('.history-clear').attributes('disabled')).toBeDefined()
    expect(wrapper.find('.section-title').text()).toBe('🕘 History')
  })
})
