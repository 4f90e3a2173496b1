// What the user sees besides the box: toasts, notifications, the tray state,
// the model download banner; and the flow's own start-up and tear-down (the
// page's whole start-up is in startup.test.ts).

import { afterEach, describe, expect, it, vi } from 'vitest'
import { createPageI18n, setLocale, setPageTexts } from '../src/i18n'
import { createToast } from '../src/toast'
import { bridge, fakeModel } from './dictation-fake-bridge'
import { holdKey, makeDictation, notifications, pass, settle } from './dictation-setup'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

function trayStates(): unknown[] {
  return bridge.of('set_tray_state').map((c) => c.args.state)
}

describe('toast', () => {
  it('hides 3 s after the first of two close toasts', async () => {
    const { d } = makeDictation()
    d.showToast('uno')
    await pass(2000)
    d.showToast('dos', 'error')
    expect([d.toast.text, d.toast.style, d.toast.visible]).toEqual(['dos', 'error', true])
    await pass(999)
    expect(d.toast.visible).toBe(true)
    await pass(1)
    expect(d.toast.visible).toBe(false)
  })

  it('the window view follows the flags, the box, the toast and the banner', async () => {
    const { d } = makeDictation()
    await d.start()
    d.onPttPress()
    await pass(150)
    d.showToast('hola', 'error')
    bridge.emit('model_download_started', 'tiny')
    expect(d.view).toMatchObject({
      recording: true,
      lastText: '🦜 Escuchando…',
      toast: { text: 'hola', style: 'error', visible: true },
      banner: { visible: true },
    })
  })

  it('a toast shared with other flows is the one the controller shows', () => {
    const toast = createToast()
    const { d } = makeDictation({}, { toast })
    d.showToast('hola')
    expect(toast.state.text).toBe('hola')
    toast.dispose()
  })
})

describe('notifications', () => {
  it('go out titled "Quedra" and a failing one changes nothing', async () => {
    const { d } = makeDictation()
    bridge.failAlways('notify', 'notify-send no encontrado')
    await (await holdKey(d, 1000)).done
    expect(bridge.of('notify').map((c) => c.args.title)).toEqual(['Quedra', 'Quedra'])
    expect(d.state.lastText).toBe('hola mundo')
  })

  it('none are sent with showStatusTags off; box, toasts and banner work as always', async () => {
    const { d } = makeDictation({ showStatusTags: false })
    await d.start()
    bridge.always('paste_at_cursor', () => 'paste:fallback_no_inject_wayland=true')
    const { done } = await holdKey(d, 1000)
    expect(d.state.lastText).toBe('🦜 Escuchando…')
    bridge.emit('model_download_started', 'base')
    expect(d.state.banner.visible).toBe(true)
    await done
    expect(d.state.lastText).toBe('hola mundo')
    expect(d.toast.text).toBe('Texto en portapapeles (auto-paste no disponible)')
    await d.runTestRecording()
    expect(bridge.of('notify')).toEqual([])
  })
})

describe('a take cut short', () => {
  const cutShort = {
    recordedSeconds: 3.04,
    heldSeconds: 5.3,
    error: 'arecord se detuvo antes de tiempo (exit=Some(1)). La carpeta de grabación /run/user/1000/quedra está llena.',
  }
  const warning =
    '⚠️ Grabación cortada: se guardaron 3 s de 5 s y solo se transcribe esa parte. ' + cutShort.error

  it('is transcribed and delivered, and the warning shows in the toast, a notification and under the box', async () => {
    const { d } = makeDictation()
    bridge.once('stop_recording', () => ({ path: '/tmp/cut.wav', cutShort }))
    const { done } = await holdKey(d, 5300)
    await done
    expect(bridge.of('transcribe_local').map((c) => c.args.audioPath)).toEqual(['/tmp/cut.wav'])
    expect(bridge.of('paste_at_cursor').map((c) => c.args.text)).toEqual(['hola mundo'])
    expect(bridge.of('discard_recording').map((c) => c.args.path)).toEqual(['/tmp/cut.wav'])
    expect(notifications()).toContainEqual([warning, 10000])
    expect(d.state.lastText).toBe('hola mundo')
    expect(d.state.lastWarning).toBe(warning)
    expect(d.view.lastWarning).toBe(warning)

    // The next dictation that shows clears it; a whole take brings none.
    d.onPttPress()
    await pass(150)
    expect(d.state.lastWarning).toBe('')
    await d.onPttRelease()
    expect(d.state.lastWarning).toBe('')
  })

  it('the toast carries it at once, in error style', async () => {
    const { d } = makeDictation()
    bridge.once('stop_recording', () => ({ path: '/tmp/cut.wav', cutShort }))
    bridge.hold('transcribe_local')
    void (await holdKey(d, 5300)).done
    await settle()
    expect([d.toast.text, d.toast.style, d.toast.visible]).toEqual([warning, 'error', true])
    expect(d.state.lastText).toMatch(/^✏️/)
  })

  it('clear empties it with the box', async () => {
    const { d } = makeDictation()
    bridge.once('stop_recording', () => ({ path: '/tmp/cut.wav', cutShort }))
    await (await holdKey(d, 5300)).done
    d.clearLastTranscription()
    expect(d.state.lastWarning).toBe('')
  })
})

describe('tray state', () => {
  it('goes recording, transcribing, idle through a dictation, staying on transcribing into the typing', async () => {
    const { d } = makeDictation({ typewriter: true })
    await d.start()
    await settle()
    expect(trayStates()).toEqual(['idle'])
    const { done } = await holdKey(d, 1000)
    await pass(2000)
    await done
    // Between the release and the stop's answer the dictation is queued, which no flag shows.
    expect(trayStates()).toEqual(['idle', 'recording', 'idle', 'transcribing', 'idle'])
  })

  it('recording wins while an earlier dictation is still transcribing', async () => {
    const { d } = makeDictation()
    await d.start()
    const transcription = bridge.hold('transcribe_local')
    const { done: first } = await holdKey(d, 1000)
    d.onPttPress()
    await pass(500)
    expect(d.trayState.value).toBe('recording')
    const second = d.onPttRelease()
    await settle()
    expect(d.trayState.value).toBe('transcribing')
    transcription.resolve('uno')
    await Promise.all([first, second])
    await settle()
    expect(trayStates()).toEqual([
      'idle',
      'recording',
      'idle',
      'transcribing',
      'recording',
      'transcribing',
      'idle',
      'transcribing',
      'idle',
    ])
  })

  it('a failing tray command changes nothing', async () => {
    const { d } = makeDictation()
    bridge.failAlways('set_tray_state', 'tray no encontrado')
    await d.start()
    await (await holdKey(d, 1000)).done
    expect(d.state.lastText).toBe('hola mundo')
  })
})

describe('model download banner', () => {
  it.each([
    { payload: 'small', text: '📥 Descargando modelo Whisper small (465 MB) — primera vez, puede tardar varios minutos…' },
    { payload: 'tiny', text: '📥 Descargando modelo Whisper tiny (74 MB) — primera vez, puede tardar varios minutos…' },
    { payload: 'medium', text: '📥 Descargando modelo Whisper medium (1.4 GB) — primera vez, puede tardar varios minutos…' },
    { payload: 'large-v3', text: '📥 Descargando modelo Whisper large-v3 (2.9 GB) — primera vez, puede tardar varios minutos…' },
    { payload: 'parakeet-tdt-0.6b-v3', text: '📥 Descargando modelo Parakeet v3 (1.2 GB) — primera vez, puede tardar varios minutos…' },
    { payload: 'enorme', text: '📥 Descargando modelo Whisper enorme — primera vez, puede tardar varios minutos…' },
    { payload: null, text: '📥 Descargando modelo Whisper small (465 MB) — primera vez, puede tardar varios minutos…' },
  ])('names $payload, with the size the model store gives', async ({ payload, text }) => {
    const { d } = makeDictation()
    await d.start()
    bridge.emit('model_download_started', payload)
    await settle()
    expect(d.state.banner).toEqual({ text, visible: true, progress: null })
  })

  it('shows at once without the size, and gains it when the model store answers', async () => {
    const { d } = makeDictation()
    await d.start()
    const size = bridge.hold('models_list')
    bridge.emit('model_download_started', 'base')
    expect(d.state.banner.text).toBe('📥 Descargando modelo Whisper base — primera vez, puede tardar varios minutos…')
    size.resolve({ models: [fakeModel('base', 148_000_000)], totalBytes: 0 })
    await settle()
    expect(d.state.banner.text).toBe('📥 Descargando modelo Whisper base (141 MB) — primera vez, puede tardar varios minutos…')
    expect(bridge.of('models_list')).toHaveLength(1)
  })

  it('a download no take waits for (started from the window) ends with the model ready, not a transcription', async () => {
    const { d } = makeDictation()
    await d.start()
    bridge.emit('model_download_started', 'large-v3-turbo-q5_0')
    bridge.emit('model_download_finished', 'large-v3-turbo-q5_0')
    expect(d.state.banner.visible).toBe(false)
    expect([d.toast.text, d.toast.style]).toEqual([
      '✅ Whisper large-v3-turbo-q5_0 descargado: listo para tu próximo dictado.',
      'ok',
    ])
  })

  it('shows progress, stays until the download finishes, then toasts', async () => {
    const { d } = makeDictation()
    await d.start()
    const transcription = bridge.hold('transcribe_local')
    const { done } = await holdKey(d, 1000)
    bridge.emit('model_download_started', 'small')
    bridge.emit('model_download_progress', { model: 'small', received: 0, total: null })
    expect(d.state.banner.progress).toEqual({ received: 0, total: null, fraction: null, text: '0 MB' })
    bridge.emit('model_download_progress', { model: 'small', received: 125829120, total: 487601967 })
    expect(d.state.banner.progress).toEqual({
      received: 125829120,
      total: 487601967,
      fraction: 125829120 / 487601967,
      text: '120 MB / 465 MB · 25 %',
    })
    await pass(10 * 60 * 1000)
    expect(d.state.banner.visible).toBe(true)
    expect(d.toast.visible).toBe(false)
    bridge.emit('model_download_finished', 'small')
    expect(d.state.banner.visible).toBe(false)
    expect([d.toast.text, d.toast.style, d.toast.visible]).toEqual([
      '✅ Modelo descargado. Transcribiendo…',
      'ok',
      true,
    ])
    transcription.resolve('hola')
    await done
  })

  it('progress of a download that began before the page shows the banner', async () => {
    const { d } = makeDictation()
    await d.start()
    bridge.emit('model_download_progress', { model: 'large-v3', received: 2147483648, total: 3095033483 })
    await settle()
    expect(d.state.banner.visible).toBe(true)
    expect(d.state.banner.text).toContain('large-v3 (2.9 GB)')
    expect(d.state.banner.progress?.text).toBe('2.0 GB / 2.9 GB · 69 %')
  })

  it('goes away without a toast when the file present is used after its download failed', async () => {
    const { d } = makeDictation()
    await d.start()
    const transcription = bridge.hold('transcribe_local')
    const { done } = await holdKey(d, 1000)
    bridge.emit('model_download_started', 'tiny')
    expect(d.state.banner.visible).toBe(true)
    bridge.emit('model_download_failed', 'tiny')
    expect(d.state.banner.visible).toBe(false)
    expect(d.toast.visible).toBe(false)
    transcription.resolve('hola')
    await done
  })

  it('goes away when the transcription that downloaded fails', async () => {
    const { d } = makeDictation()
    await d.start()
    const transcription = bridge.hold('transcribe_local')
    const { done } = await holdKey(d, 1000)
    bridge.emit('model_download_started', 'small')
    transcription.reject('HuggingFace devolvió 404: Not Found')
    await done
    expect(d.state.banner.visible).toBe(false)
    expect(d.state.lastText).toBe('❌ stop: HuggingFace devolvió 404: Not Found')
  })
})

describe('start-up and tear-down', () => {
  it('subscribes to the key and download events, then follows the tray', async () => {
    const { d } = makeDictation()
    await d.start()
    expect(bridge.log).toEqual([
      'listen:ptt-press',
      'listen:ptt-release',
      'listen:model_download_started',
      'listen:model_download_finished',
      'listen:model_download_failed',
      'listen:model_download_progress',
      'listen:live_text',
      'set_tray_state',
    ])
  })

  it('after tear-down key events, download events and flag changes send nothing', async () => {
    const { d } = makeDictation()
    await d.start()
    await settle()
    d.dispose()
    const sent = bridge.calls.length
    bridge.emit('ptt-press')
    await pass(5000)
    bridge.emit('ptt-release')
    bridge.emit('model_download_started', 'small')
    await d.runTestRecording()
    await settle()
    expect(bridge.calls.slice(sent).map((c) => c.name)).not.toContain('set_tray_state')
    expect(bridge.calls.slice(sent).map((c) => c.name)).not.toContain('start_recording_continuous')
    expect(d.state.banner.visible).toBe(false)
    expect(bridge.subscribers('ptt-press') + bridge.subscribers('ptt-release')).toBe(0)
  })

  it('the key events drive the controller', async () => {
    const { d } = makeDictation()
    await d.start()
    bridge.emit('ptt-press')
    await pass(1000)
    expect(d.state.recording).toBe(true)
    bridge.emit('ptt-release')
    await pass(0)
    await settle()
    expect(bridge.names('notify', 'set_tray_state')).toEqual([
      'start_recording_continuous',
      'preload_model',
      'stop_recording',
      'transcribe_local',
      'paste_at_cursor',
      'discard_recording',
    ])
  })
})

describe('in the interface language', () => {
  afterEach(() => setPageTexts(null))

  it('words the notifications, the box and the toasts in the language of the moment', async () => {
    const i18n = createPageI18n('fr')
    setPageTexts(i18n)
    const { d } = makeDictation()
    await d.start()
    const transcription = bridge.hold('transcribe_local')
    bridge.once('paste_at_cursor', () => 'paste:fallback_clipboard')
    d.onPttPress()
    await pass(150)
    expect(d.state.lastText).toBe('🦜 À l’écoute…')
    await pass(850)
    const done = d.onPttRelease()
    await settle()
    expect(d.state.lastText).toBe('✏️ Transcription de 1 s d’audio (~1 s)...')
    setLocale(i18n.global, 'de')
    transcription.resolve('hola mundo')
    await done
    expect(notifications()).toEqual([
      ['🦜 À l’écoute…', 60000],
      ['✏️ Transcription de 1 s d’audio (~1 s)', 2500],
    ])
    expect(bridge.of('notify').map((c) => c.args.title)).toEqual(['Quedra', 'Quedra'])
    expect(d.toast.text).toBe('Text in der Zwischenablage (automatisches Einfügen nicht verfügbar)')
    bridge.failOnce('copy_to_clipboard', 'clipboard: sin pantalla')
    await d.copyLastTranscription()
    expect(d.toast.text).toBe('Kopieren fehlgeschlagen: clipboard: sin pantalla')
  })

  it('rewords the download banner when the language switches while it shows', async () => {
    const i18n = createPageI18n('en')
    setPageTexts(i18n)
    const { d } = makeDictation()
    await d.start()
    bridge.emit('model_download_started', 'tiny')
    await settle()
    expect(d.state.banner.text).toBe(
      '📥 Downloading Whisper tiny (74 MB) — first time only, this may take several minutes…',
    )
    setLocale(i18n.global, 'ca')
    expect(d.state.banner.text).toBe(
      '📥 Descarregant el model Whisper tiny (74 MB) — és la primera vegada, pot trigar uns quants minuts…',
    )
    // No take waits for it (a download started from the window).
    bridge.emit('model_download_finished', 'tiny')
    expect(d.toast.text).toBe('✅ Whisper tiny descarregat: a punt per al teu proper dictat.')
  })
})
