// The controller over the page's real bridge: calls and events cross window
// messages as they do in the web view, where the native relay answers them.
// The relay itself exists only inside the app, so a scripted one stands in.

import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { reactive } from 'vue'
import { createDictation } from '../src/dictation'
import type { Dictation } from '../src/dictation'
import { DEFAULT_SETTINGS } from '../src/settings'

interface Relayed {
  name: string
  args: Record<string, unknown>
}

let calls: Relayed[] = []
let answers: Record<string, { ok: boolean; value?: unknown; error?: string }> = {}
let dictation: Dictation | null = null

/** Posts as the relay does: a message whose source is the page's own window. */
function post(data: unknown): void {
  setTimeout(() => window.dispatchEvent(new MessageEvent('message', { data, source: window })), 0)
}

function onCall(e: MessageEvent): void {
  const m = e.data as { quedra?: string; id: number; name: string; args: string }
  if (m?.quedra !== 'call') return
  calls.push({ name: m.name, args: JSON.parse(m.args) })
  const answer = answers[m.name] ?? { ok: true, value: null }
  post({ quedra: 'reply', id: m.id, ...answer })
}

function emit(event: string, payload: unknown = null): void {
  post({ quedra: 'event', event, payload })
}

function until(check: () => boolean, what: string): Promise<void> {
  const end = Date.now() + 5000
  return new Promise((resolve, reject) => {
    const poll = () => {
      if (check()) resolve()
      else if (Date.now() > end) reject(new Error(`timed out waiting for ${what}`))
      else setTimeout(poll, 5)
    }
    poll()
  })
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms))

beforeEach(() => {
  calls = []
  answers = {
    start_recording_continuous: { ok: true, value: '/tmp/tarvo_rec.wav' },
    stop_recording: { ok: true, value: '/tmp/tarvo_rec.wav' },
    transcribe_local: { ok: true, value: ' hola mundo ' },
    paste_at_cursor: { ok: true, value: 'paste:fallback_no_inject_wayland=false' },
  }
  window.addEventListener('message', onCall)
})

afterEach(() => {
  dictation?.dispose()
  dictation = null
  window.removeEventListener('message', onCall)
})

describe('over the real bridge', () => {
  it('a dictation driven by key events reaches delivery, in order', async () => {
    dictation = createDictation(reactive({ ...DEFAULT_SETTINGS, autoPrefix: '»' }))
    await dictation.start()
    emit('ptt-press')
    await until(() => dictation!.state.recording, 'the recording to start')
    await sleep(300)
    emit('ptt-release')
    await until(() => calls.some((c) => c.name === 'paste_at_cursor'), 'the paste')
    const trayStates = () => calls.filter((c) => c.name === 'set_tray_state').map((c) => c.args.state)
    await until(() => trayStates().length === 5, 'the tray to return to idle')
    expect(trayStates()).toEqual(['idle', 'recording', 'idle', 'transcribing', 'idle'])
    expect(calls.map((c) => c.name).filter((n) => n !== 'notify' && n !== 'set_tray_state')).toEqual([
      'start_recording_continuous',
      'preload_model',
      'stop_recording',
      'transcribe_local',
      'paste_at_cursor',
      'discard_recording',
    ])
    expect(calls.find((c) => c.name === 'paste_at_cursor')?.args).toEqual({
      text: '» hola mundo',
      keepInClipboard: true,
      pasteShortcut: 'auto',
    })
    expect(dictation.state.lastText).toBe('» hola mundo')
    expect(dictation.toast.text).toBe('Texto en portapapeles (auto-paste no disponible)')
  })

  it('a native error text reaches the box as it came', async () => {
    answers.stop_recording = { ok: false, error: 'No hay grabación en curso' }
    dictation = createDictation(reactive({ ...DEFAULT_SETTINGS }))
    await dictation.start()
    emit('ptt-press')
    await until(() => dictation!.state.recording, 'the recording to start')
    emit('ptt-release')
    await until(() => dictation!.state.lastText.startsWith('❌'), 'the error')
    expect(dictation.state.lastText).toBe('❌ stop: No hay grabación en curso')
  })
})
