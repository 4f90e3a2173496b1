// The transcription and delivery queue: the time estimate and its texts,
// one transcription at a time, the prefix and suffix, and the delivery paths.

import { describe, expect, it, onTestFinished, vi } from 'vitest'
import { createPageI18n, setPageTexts } from '../src/i18n'
import { PARAKEET_MODEL } from '../src/engines'
import { bridge } from './dictation-fake-bridge'
import { holdKey, makeDictation, notifications, pass, settle } from './dictation-setup'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

const QUIET = ['notify', 'set_tray_state', 'preload_model']

describe('one dictation', () => {
  it('3.4 s with "small": listening, duration 3, estimate 2, notification 3500 ms', async () => {
    const { d } = makeDictation({ whisperModel: 'small' })
    const transcription = bridge.hold('transcribe_local')
    d.onPttPress()
    await pass(150)
    expect(d.state.recording).toBe(true)
    expect(d.state.lastText).toBe('🦜 Escuchando…')
    expect(notifications()).toEqual([['🦜 Escuchando…', 60000]])
    // 3.4 s from the key-down, when capture began.
    await pass(3250)
    const done = d.onPttRelease()
    await settle()
    expect(d.state.recording).toBe(false)
    expect(d.state.transcribing).toBe(true)
    expect(d.state.lastDurationSeconds).toBe(3)
    expect(d.state.lastText).toBe('✏️ Transcribiendo audio de 3s (~2s)...')
    expect(notifications()[1]).toEqual(['✏️ Transcribiendo audio de 3s (~2s)', 3500])
    transcription.resolve('  hola mundo \n')
    await done
    expect(d.state.transcribing).toBe(false)
    expect(d.state.lastText).toBe('hola mundo')
    expect(d.state.lastTranscription).toBe('hola mundo')
    expect(bridge.names(...QUIET)).toEqual([
      'start_recording_continuous',
      'stop_recording',
      'transcribe_local',
      'paste_at_cursor',
      'discard_recording',
    ])
  })

  it('sends the path, model, language, task and vocabulary with the transcription', async () => {
    const { d } = makeDictation({
      whisperModel: 'base',
      whisperLanguage: '',
      whisperTask: 'translate',
      whisperInitialPrompt: 'Quedra, Tarvo.',
      whisperWindow: 'full',
    })
    bridge.once('stop_recording', () => '/tmp/x/tarvo_rec.wav')
    await (await holdKey(d, 1000)).done
    expect(bridge.of('transcribe_local')[0].args).toEqual({
      audioPath: '/tmp/x/tarvo_rec.wav',
      model: 'base',
      language: '',
      task: 'translate',
      initialPrompt: 'Quedra, Tarvo.',
      window: 'full',
      withLanguage: true,
    })
    // The same settings went with the start, for the parts recognised while recording.
    expect(bridge.of('start_recording_continuous')[0].args).toEqual({
      model: 'base',
      language: '',
      task: 'translate',
      initialPrompt: 'Quedra, Tarvo.',
      window: 'full',
    })
  })

  it('the text recognised while speaking shows in progress until its transcription ends', async () => {
    const { d } = makeDictation({ whisperModel: 'base' })
    await d.start()
    bridge.once('stop_recording', () => '/tmp/x/take-1.wav')
    const transcription = bridge.hold('transcribe_local')
    d.onPttPress()
    await pass(150)
    bridge.emit('live_text', { path: '/tmp/x/take-1.wav', text: 'hola' })
    bridge.emit('live_text', { path: '/tmp/x/take-1.wav', text: 'hola que tal' })
    bridge.emit('live_text', { path: 7, text: 'mal formado' })
    expect(d.state.liveText).toBe('hola que tal')
    const done = d.onPttRelease()
    await settle()
    expect(d.state.liveText).toBe('hola que tal')
    expect(bridge.names(...QUIET)).not.toContain('paste_at_cursor')
    transcription.resolve('hola que tal estás')
    await done
    expect(d.state.liveText).toBe('')
    expect(d.state.lastText).toBe('hola que tal estás')
    // A part's text that comes after the end does not show again.
    bridge.emit('live_text', { path: '/tmp/x/take-1.wav', text: 'hola' })
    expect(d.state.liveText).toBe('')
  })

  // Recording time counts from the key-down, when the recorder is started.
  it.each([
    { model: 'small', recordedMs: 3400, duration: 3, estimate: 2, expiry: 3500 },
    { model: 'small', recordedMs: 2500, duration: 3, estimate: 2, expiry: 3500 },
    { model: 'small', recordedMs: 2499, duration: 2, estimate: 1, expiry: 2500 },
    { model: 'tiny', recordedMs: 1000, duration: 1, estimate: 1, expiry: 2500 },
    { model: 'base', recordedMs: 30000, duration: 30, estimate: 11, expiry: 12500 },
    { model: 'medium', recordedMs: 7000, duration: 7, estimate: 7, expiry: 8500 },
    { model: 'large-v3', recordedMs: 5000, duration: 5, estimate: 13, expiry: 14500 },
    { model: PARAKEET_MODEL, recordedMs: 28000, duration: 28, estimate: 8, expiry: 9500 },
    { model: 'enorme', recordedMs: 4000, duration: 4, estimate: 4, expiry: 5500 },
    { model: 'small', recordedMs: 200, duration: 1, estimate: 1, expiry: 2500 },
  ])(
    '$model, $recordedMs ms: $duration s, about $estimate s, expiry $expiry ms',
    async ({ model, recordedMs, duration, estimate, expiry }) => {
      const { d } = makeDictation({ whisperModel: model })
      const transcription = bridge.hold('transcribe_local')
      const { done } = await holdKey(d, recordedMs)
      await settle()
      const progress = `✏️ Transcribiendo audio de ${duration}s (~${estimate}s)`
      expect(d.state.lastText).toBe(progress + '...')
      expect(notifications().at(-1)).toEqual([progress, expiry])
      transcription.resolve('ok')
      await done
    },
  )

  it('the 5 s test recording with "large-v3": estimate 13 s, expiry 14500 ms', async () => {
    const { d } = makeDictation({ whisperModel: 'large-v3' })
    const recording = bridge.hold('start_recording')
    const test = d.runTestRecording()
    expect(d.state.testRecording).toBe(true)
    expect(d.state.lastText).toBe('⏳ Grabando 5s... habla ahora')
    expect(bridge.of('start_recording')[0].args).toEqual({ seconds: 5 })
    recording.resolve('/tmp/tarvo_rec.wav')
    const transcription = bridge.hold('transcribe_local')
    await settle()
    expect(d.state.lastText).toBe('✏️ Transcribiendo audio de 5s (~13s)...')
    expect(notifications()).toEqual([['✏️ Transcribiendo audio de 5s (~13s)', 14500]])
    transcription.resolve('prueba')
    await test
    expect(d.state.testRecording).toBe(false)
    expect(d.state.recording).toBe(false)
    expect(d.state.lastText).toBe('prueba')
  })

  it('after the clear button a queued transcription shows the plain text and 2500 ms', async () => {
    const { d } = makeDictation()
    const stop = bridge.hold('stop_recording')
    const { done } = await holdKey(d, 2000)
    d.clearLastTranscription()
    const transcription = bridge.hold('transcribe_local')
    stop.resolve('/tmp/tarvo_rec.wav')
    await settle()
    expect(d.state.lastText).toBe('✏️ Transcribiendo…')
    expect(notifications().at(-1)).toEqual(['✏️ Transcribiendo…', 2500])
    transcription.resolve('')
    await done
  })

  it('with nothing recognised and no prefix or suffix nothing is delivered', async () => {
    const { d } = makeDictation()
    await (await holdKey(d, 1000)).done
    expect(d.state.lastTranscription).toBe('hola mundo')
    bridge.once('transcribe_local', () => '   ')
    await (await holdKey(d, 1000)).done
    expect(d.state.lastText).toBe('(sin audio detectado)')
    expect(d.state.lastTranscription).toBe('hola mundo')
    expect(bridge.of('paste_at_cursor')).toHaveLength(1)
  })

  it.each([
    { name: 'Spanish by default', locale: null, toast: 'No se oyó ninguna voz', box: '(sin audio detectado)' },
    { name: "the window's language", locale: 'de' as const, toast: 'Keine Stimme gehört', box: '(keine Sprache erkannt)' },
  ])('a take with no voice: toast ($name), clipboard untouched, tray idle', async ({ locale, toast, box }) => {
    setPageTexts(locale === null ? null : createPageI18n(locale))
    onTestFinished(() => setPageTexts(null))
    const { d } = makeDictation({ copyClipboard: true })
    await d.start()
    bridge.once('transcribe_local', () => '')
    await (await holdKey(d, 1000)).done
    expect(d.toast).toMatchObject({ visible: true, text: toast })
    expect(d.state.lastText).toBe(box)
    expect(bridge.of('copy_to_clipboard')).toHaveLength(0)
    expect(bridge.of('paste_at_cursor')).toHaveLength(0)
    expect(bridge.of('set_tray_state').at(-1)?.args.state).toBe('idle')
    expect(bridge.of('discard_recording')).toHaveLength(1)
  })
})

describe('take files', () => {
  it('three takes queued behind a slow first transcription: each file is deleted only after its own', async () => {
    const { d } = makeDictation()
    let taken = 0
    bridge.always('stop_recording', () => `/tmp/quedra-1000/take-${++taken}.wav`)
    const slow = bridge.hold('transcribe_local')
    const takes = []
    for (let i = 0; i < 3; i++) takes.push((await holdKey(d, 400)).done)
    await settle()
    expect(bridge.of('stop_recording')).toHaveLength(3)
    expect(bridge.of('discard_recording')).toHaveLength(0)
    bridge.always('transcribe_local', (args) => String(args.audioPath).slice(-10, -4))
    slow.resolve('take-1')
    await Promise.all(takes)
    const order = bridge.calls
      .filter((c) => ['transcribe_local', 'paste_at_cursor', 'discard_recording'].includes(c.name))
      .map((c) => `${c.name} ${c.args.audioPath ?? c.args.text ?? c.args.path}`)
    expect(order).toEqual([1, 2, 3].flatMap((n) => [
      `transcribe_local /tmp/quedra-1000/take-${n}.wav`,
      `paste_at_cursor take-${n}`,
      `discard_recording /tmp/quedra-1000/take-${n}.wav`,
    ]))
  })

  it('a failed transcription still deletes its take', async () => {
    const { d } = makeDictation()
    bridge.failOnce('transcribe_local', 'modelo corrupto')
    await expect(d.enqueueTranscription('/tmp/quedra-1000/take-a.wav')).rejects.toBe('modelo corrupto')
    expect(bridge.of('discard_recording').map((c) => c.args.path)).toEqual(['/tmp/quedra-1000/take-a.wav'])
  })
})

describe('the transcription queue', () => {
  it('transcribes the second dictation only after the first was delivered', async () => {
    const { d } = makeDictation()
    const firstText = bridge.hold('transcribe_local')
    const { done: first } = await holdKey(d, 1000)
    const { done: second } = await holdKey(d, 2000)
    await settle()
    expect(bridge.of('stop_recording')).toHaveLength(2)
    expect(bridge.of('transcribe_local')).toHaveLength(1)
    const firstPaste = bridge.hold('paste_at_cursor')
    firstText.resolve('uno')
    await settle()
    expect(d.state.delivering).toBe(true)
    expect(bridge.of('transcribe_local')).toHaveLength(1)
    bridge.once('transcribe_local', () => 'dos')
    firstPaste.resolve('paste:ydotool_ctrl_shift_v')
    await Promise.all([first, second])
    expect(
      bridge.calls
        .filter((c) => c.name === 'transcribe_local' || c.name === 'paste_at_cursor')
        .map((c) => `${c.name} ${c.args.text ?? ''}`.trim()),
    ).toEqual(['transcribe_local', 'paste_at_cursor uno', 'transcribe_local', 'paste_at_cursor dos'])
    expect(d.state.lastText).toBe('dos')
  })

  it('three queued takes: each shows its own duration, estimate and notification expiry', async () => {
    const { d } = makeDictation({ whisperModel: 'large-v3' })
    const firstText = bridge.hold('transcribe_local')
    // Recording time counts from the start request, 150 ms after the press.
    const { done: first } = await holdKey(d, 2150)
    await settle()
    const secondText = bridge.hold('transcribe_local')
    const { done: second } = await holdKey(d, 4150)
    const { done: third } = await holdKey(d, 6150)
    await settle()
    expect(bridge.of('stop_recording')).toHaveLength(3)
    expect(bridge.of('transcribe_local')).toHaveLength(1)
    firstText.resolve('uno')
    await settle()
    expect(bridge.of('transcribe_local')).toHaveLength(2)
    expect(d.state.lastText).toBe('✏️ Transcribiendo audio de 4s (~10s)...')
    bridge.once('transcribe_local', () => 'tres')
    secondText.resolve('dos')
    await Promise.all([first, second, third])
    const transcribing = notifications().filter(([body]) => String(body).startsWith('✏️'))
    expect(transcribing).toEqual([
      ['✏️ Transcribiendo audio de 2s (~5s)', 6500],
      ['✏️ Transcribiendo audio de 4s (~10s)', 11500],
      ['✏️ Transcribiendo audio de 6s (~15s)', 16500],
    ])
    expect(bridge.of('paste_at_cursor').map((c) => c.args.text)).toEqual(['uno', 'dos', 'tres'])
  })

  it('a failed transcription reports to its caller and does not block the next one', async () => {
    const { d } = makeDictation()
    const failing = bridge.hold('transcribe_local')
    const first = d.enqueueTranscription('/tmp/a.wav')
    const second = d.enqueueTranscription('/tmp/b.wav')
    const firstOutcome = first.then(
      () => 'ok',
      (err: unknown) => err,
    )
    failing.reject('failed to read audio')
    expect(await firstOutcome).toBe('failed to read audio')
    await second
    expect(bridge.of('transcribe_local').map((c) => c.args.audioPath)).toEqual([
      '/tmp/a.wav',
      '/tmp/b.wav',
    ])
    expect(d.state.transcribing).toBe(false)
  })

  it('a failed push-to-talk transcription shows "❌ stop: " and its error', async () => {
    const { d } = makeDictation()
    bridge.failOnce('transcribe_local', 'failed to initialize whisper context')
    await (await holdKey(d, 1000)).done
    expect(d.state.lastText).toBe('❌ stop: failed to initialize whisper context')
    expect(d.state.transcribing).toBe(false)
    await (await holdKey(d, 1000)).done
    expect(d.state.lastText).toBe('hola mundo')
  })
})

describe('prefix and suffix', () => {
  it.each([
    { prefix: '', suffix: '', text: 'que tal', joined: 'que tal' },
    { prefix: 'Hola', suffix: '', text: 'que tal', joined: 'Hola que tal' },
    { prefix: '', suffix: 'Saludos.', text: 'que tal', joined: 'que tal Saludos.' },
    { prefix: 'A', suffix: 'B', text: 'x', joined: 'A x B' },
    { prefix: 'A', suffix: 'B', text: '', joined: 'A  B' },
    { prefix: ' A ', suffix: '', text: 'x', joined: ' A  x' },
    { prefix: undefined, suffix: 'B', text: 'x', joined: 'x B' },
  ])('"$prefix" + "$text" + "$suffix" gives "$joined"', ({ prefix, suffix, text, joined }) => {
    const { d } = makeDictation({ autoPrefix: prefix as string, autoSuffix: suffix })
    expect(d.joinAutoText(text)).toBe(joined)
  })

  it.each([
    { prefix: 'Hola', suffix: '', answer: '  que tal \n', delivered: 'Hola que tal' },
    { prefix: 'Hola', suffix: 'adiós', answer: ' \n ', delivered: 'Hola  adiós' },
  ])('the transcription "$answer" is trimmed, joined and delivered as "$delivered"', async (c) => {
    const { d } = makeDictation({ autoPrefix: c.prefix, autoSuffix: c.suffix })
    bridge.once('transcribe_local', () => c.answer)
    await (await holdKey(d, 1000)).done
    expect(bridge.of('paste_at_cursor')[0].args).toEqual({
      text: c.delivered,
      keepInClipboard: true,
      pasteShortcut: 'auto',
    })
    expect(d.state.lastText).toBe(c.delivered)
    expect(d.state.lastTranscription).toBe(c.delivered)
  })
})

type Row = {
  name: string
  autotype: boolean
  typewriter: boolean
  copyClipboard: boolean
  fail?: string[]
  /** The typewriter fails as when the application never read a character. */
  unread?: boolean
  fallback?: boolean
  sent: string[]
  toast: [string, string] | null
}

const TEXT = 'hola mundo'

describe('paste shortcut', () => {
  it.each([
    { typewriter: false, shortcut: 'ctrl_shift_v', sent: 'ctrl_shift_v' },
    { typewriter: false, shortcut: 'shift_insert', sent: 'shift_insert' },
    { typewriter: true, shortcut: 'ctrl_v', sent: 'ctrl_v' },
    // A record from before the setting: the chord is chosen by the application.
    { typewriter: false, shortcut: undefined, sent: 'auto' },
  ])('$shortcut with typewriter $typewriter is sent as $sent', async (row) => {
    const { d } = makeDictation({ autotype: true, typewriter: row.typewriter, pasteShortcut: row.shortcut })
    const sent = d.enqueueTranscription('/tmp/tarvo_rec.wav')
    await pass(1000)
    await sent
    const command = row.typewriter ? 'type_text_typewriter' : 'paste_at_cursor'
    expect(bridge.of(command).map((c) => c.args.pasteShortcut)).toEqual([row.sent])
  })
})

describe('delivery paths', () => {
  it.each<Row>([
    {
      name: 'typewriter',
      autotype: true,
      typewriter: true,
      copyClipboard: true,
      sent: ['type_text_typewriter'],
      toast: null,
    },
    {
      name: 'typewriter failing falls back to paste',
      autotype: true,
      typewriter: true,
      copyClipboard: false,
      fail: ['type_text_typewriter'],
      sent: ['type_text_typewriter', 'paste_at_cursor'],
      toast: ['Typewriter falló, hago auto-paste normal', 'error'],
    },
    {
      // The text is on the clipboard already; a paste would add to what was typed.
      name: 'typewriter unread by the application leaves the text on the clipboard, no paste',
      autotype: true,
      typewriter: true,
      copyClipboard: false,
      unread: true,
      sent: ['type_text_typewriter'],
      toast: ['Texto en portapapeles (auto-paste no disponible)', 'ok'],
    },
    {
      name: 'typewriter failing, then paste failing',
      autotype: true,
      typewriter: true,
      copyClipboard: true,
      fail: ['type_text_typewriter', 'paste_at_cursor'],
      sent: ['type_text_typewriter', 'paste_at_cursor', 'copy_to_clipboard'],
      toast: ['Texto copiado (auto-paste falló)', 'error'],
    },
    {
      name: 'paste',
      autotype: true,
      typewriter: false,
      copyClipboard: true,
      sent: ['paste_at_cursor'],
      toast: null,
    },
    {
      name: 'paste answering its fallback code',
      autotype: true,
      typewriter: false,
      copyClipboard: false,
      fallback: true,
      sent: ['paste_at_cursor'],
      toast: ['Texto en portapapeles (auto-paste no disponible)', 'ok'],
    },
    {
      name: 'paste failing copies',
      autotype: true,
      typewriter: false,
      copyClipboard: false,
      fail: ['paste_at_cursor'],
      sent: ['paste_at_cursor', 'copy_to_clipboard'],
      toast: ['Texto copiado (auto-paste falló)', 'error'],
    },
    {
      name: 'paste and its copy both failing',
      autotype: true,
      typewriter: false,
      copyClipboard: true,
      fail: ['paste_at_cursor', 'copy_to_clipboard'],
      sent: ['paste_at_cursor', 'copy_to_clipboard'],
      toast: ['Texto copiado (auto-paste falló)', 'error'],
    },
    {
      name: 'clipboard only',
      autotype: false,
      typewriter: false,
      copyClipboard: true,
      sent: ['copy_to_clipboard'],
      toast: null,
    },
    {
      name: 'clipboard only, failing silently',
      autotype: false,
      typewriter: false,
      copyClipboard: true,
      fail: ['copy_to_clipboard'],
      sent: ['copy_to_clipboard'],
      toast: null,
    },
    {
      name: 'typewriter without autotype has no effect',
      autotype: false,
      typewriter: true,
      copyClipboard: true,
      sent: ['copy_to_clipboard'],
      toast: null,
    },
    {
      name: 'box only',
      autotype: false,
      typewriter: true,
      copyClipboard: false,
      sent: [],
      toast: null,
    },
  ])('$name', async (row) => {
    const { d } = makeDictation({
      autotype: row.autotype,
      typewriter: row.typewriter,
      copyClipboard: row.copyClipboard,
    })
    for (const name of row.fail ?? []) bridge.failAlways(name, `${name} falló`)
    if (row.fallback) bridge.always('paste_at_cursor', () => 'paste:fallback_no_inject_wayland=false')
    if (row.unread)
      bridge.failAlways(
        'type_text_typewriter',
        "typewriter:fallback_clipboard char 3 ('a'): la ventana no leyó el portapapeles en 2 s; " +
          'el texto entero quedó en el portapapeles',
      )
    const sent = d.enqueueTranscription('/tmp/tarvo_rec.wav')
    await pass(1000)
    await sent
    const delivery = bridge.calls.filter(
      (c) => !['notify', 'set_tray_state', 'transcribe_local', 'discard_recording'].includes(c.name),
    )
    expect(delivery.map((c) => c.name)).toEqual(row.sent)
    for (const call of delivery) expect(call.args.text).toBe(TEXT)
    for (const call of delivery.filter((c) => c.name !== 'copy_to_clipboard'))
      expect(call.args.keepInClipboard).toBe(row.copyClipboard)
    expect(bridge.of('type_text_typewriter').map((c) => c.args.delayMs)).toEqual(
      row.sent.includes('type_text_typewriter') ? [70] : [],
    )
    expect(d.toast.visible).toBe(row.toast !== null)
    if (row.toast) expect([d.toast.text, d.toast.style]).toEqual(row.toast)
    expect(d.state.delivering).toBe(false)
    expect(d.state.lastText).toBe(TEXT)
    expect(d.state.lastTranscription).toBe(TEXT)
  })

  it('types the box one character every 70 ms, a character outside the BMP counting as one', async () => {
    const { d } = makeDictation({ typewriter: true })
    bridge.once('transcribe_local', () => 'añ😀b')
    const done = d.enqueueTranscription('/tmp/tarvo_rec.wav')
    await settle()
    const seen: string[] = [d.state.lastText]
    for (let i = 0; i < 3; i++) {
      await pass(70)
      seen.push(d.state.lastText)
    }
    expect(seen).toEqual(['a', 'añ', 'añ😀', 'añ😀b'])
    // The command has answered long ago; the delivery ends with the animation.
    expect(d.state.delivering).toBe(true)
    await pass(69)
    expect(d.state.delivering).toBe(true)
    await pass(1)
    await done
    expect(d.state.delivering).toBe(false)
  })

  it('a failing typewriter waits for the box to fill before it toasts and pastes', async () => {
    const { d } = makeDictation({ typewriter: true })
    bridge.failOnce('type_text_typewriter', 'ydotool no encontrado')
    const done = d.enqueueTranscription('/tmp/tarvo_rec.wav')
    await pass(9 * 70)
    expect(d.toast.visible).toBe(false)
    expect(bridge.of('paste_at_cursor')).toHaveLength(0)
    await pass(70)
    await done
    expect(d.toast.text).toBe('Typewriter falló, hago auto-paste normal')
    expect(bridge.of('paste_at_cursor')).toHaveLength(1)
  })

  it('settings are read at the moment of delivery', async () => {
    const { d, settings } = makeDictation()
    const transcription = bridge.hold('transcribe_local')
    const done = d.enqueueTranscription('/tmp/tarvo_rec.wav')
    settings.autotype = false
    settings.autoSuffix = '.'
    transcription.resolve('vale')
    await done
    expect(bridge.names('notify', 'set_tray_state', 'preload_model')).toEqual(['transcribe_local', 'copy_to_clipboard', 'discard_recording'])
    expect(bridge.of('copy_to_clipboard')[0].args.text).toBe('vale .')
  })
})

describe('text stage', () => {
  it('delivers and records the staged text with the prefix and suffix; paste again keeps it', async () => {
    const delivered: string[] = []
    const { d } = makeDictation(
      {
        autoPrefix: 'P',
        autoSuffix: 'S',
        spokenPunctuation: true,
        replacements: [{ heard: 'mi correo', written: 'pepe@ejemplo.es' }],
      },
      { onDelivered: (entry) => delivered.push(entry.text) },
    )
    bridge.once('transcribe_local', () => ' Escribe a mi, correo, punto y aparte. Adiós ')
    await (await holdKey(d, 1000)).done
    const text = 'P Escribe a pepe@ejemplo.es.\n\nAdiós S'
    expect(bridge.of('paste_at_cursor')[0].args.text).toBe(text)
    expect(d.state.lastTranscription).toBe(text)
    expect(delivered).toEqual([text])
    // The kept text goes out again as it is, not through the stage once more.
    await d.deliverAgain('P coma S')
    expect(bridge.of('paste_at_cursor')[1].args.text).toBe('P coma S')
  })

  it.each([
    { name: 'the chosen spoken language', language: 'fr', task: 'transcribe', window: 'es', answer: { text: 'Oui virgule non', language: 'fr' }, text: 'Oui, non' },
    { name: 'automatic: the detected language', language: '', task: 'transcribe', window: 'es', answer: { text: 'Ja Komma nein', language: 'de' }, text: 'Ja, nein' },
    { name: 'automatic, none detected: the window language', language: '', task: 'transcribe', window: 'en', answer: { text: 'Yes comma no', language: '' }, text: 'Yes, no' },
    { name: 'automatic, a bare text: the window language', language: '', task: 'transcribe', window: 'en', answer: 'Yes comma no', text: 'Yes, no' },
    { name: 'translation: English', language: 'es', task: 'translate', window: 'es', answer: 'Yes comma no', text: 'Yes, no' },
    { name: 'a language without commands', language: 'pt', task: 'transcribe', window: 'es', answer: 'Sim coma não', text: 'Sim coma não' },
    { name: 'the language recognised before the chosen one', language: 'es', task: 'transcribe', window: 'es', answer: { text: 'Oui virgule non', language: 'fr' }, text: 'Oui, non' },
    // Parakeet chooses the language itself and reports none.
    { name: 'Parakeet: the chosen spoken language', model: PARAKEET_MODEL, language: 'fr', task: 'transcribe', window: 'es', answer: { text: 'Oui virgule non', language: '' }, text: 'Oui, non' },
    { name: 'Parakeet, automatic: the window language', model: PARAKEET_MODEL, language: '', task: 'transcribe', window: 'de', answer: { text: 'Ja Komma nein', language: '' }, text: 'Ja, nein' },
    { name: 'Parakeet with a stored translation: the chosen language, not English', model: PARAKEET_MODEL, language: 'it', task: 'translate', window: 'es', answer: { text: 'Sì virgola no', language: '' }, text: 'Sì, no' },
  ])('spoken commands follow $name', async (c) => {
    const { d } = makeDictation(
      { whisperModel: c.model ?? 'small', whisperLanguage: c.language, whisperTask: c.task, spokenPunctuation: true },
      { interfaceLanguage: () => c.window },
    )
    bridge.once('transcribe_local', () => c.answer)
    await (await holdKey(d, 1000)).done
    expect(bridge.of('paste_at_cursor')[0].args.text).toBe(c.text)
  })

  it('a take of nothing but hesitations delivers nothing', async () => {
    const { d } = makeDictation({ removeFillers: true })
    bridge.once('transcribe_local', () => 'Eh, mmm.')
    await (await holdKey(d, 1000)).done
    expect(bridge.of('paste_at_cursor')).toEqual([])
    expect(d.state.lastText).toBe('(sin audio detectado)')
  })
})
