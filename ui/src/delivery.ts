// Puts a dictated text where the user wants it, by the settings read at this
// moment: typed at the cursor (typewriter), pasted at the cursor, or only on
// the clipboard; with the fall-backs and toasts of each path.

import { invoke } from './bridge'
import { textOf } from './dictationTexts'
import { tf } from './i18n/texts'
import type { ShowToast } from './view-state'

export const TYPE_DELAY_MS = 70

/**
 * How the typewriter's failure begins when the focused application never read
 * a character (src/delivery/type_text_typewriter.hpp). The native side has
 * then left the whole text on the clipboard.
 */
export const TYPEWRITER_FALLBACK = 'typewriter:fallback_clipboard'

export interface DeliverySettings {
  autotype: boolean
  typewriter: boolean
  copyClipboard: boolean
  /** Sent as the paste chord; missing in older records: automatic. */
  pasteShortcut?: string
}

/** The parts of the controller's state that a delivery changes. */
export interface DeliveryBox {
  lastText: string
  delivering: boolean
}

function ignore(): void {}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

/** Delivers `text`; never fails (each path has its own fall-back). */
export async function deliverText(
  text: string,
  settings: DeliverySettings,
  box: DeliveryBox,
  showToast: ShowToast,
): Promise<void> {
  const keepInClipboard = Boolean(settings.copyClipboard)
  const pasteShortcut = settings.pasteShortcut || 'auto'
  if (settings.autotype && settings.typewriter)
    return typeAtCursor(text, keepInClipboard, pasteShortcut, box, showToast)
  if (settings.autotype) return pasteAtCursor(text, keepInClipboard, pasteShortcut, box, showToast)
  if (keepInClipboard) await invoke('copy_to_clipboard', { text }).catch(ignore)
}

/**
 * The box fills one character (code point) every 70 ms, as the text appears
 * at the cursor. It shows the typed part of the text rather than appending,
 * so a message that lands in the box meanwhile is replaced, not garbled.
 */
async function animateBox(text: string, box: DeliveryBox): Promise<void> {
  let shown = ''
  for (const character of text) {
    shown += character
    box.lastText = shown
    await sleep(TYPE_DELAY_MS)
  }
}

async function typeAtCursor(
  text: string,
  keepInClipboard: boolean,
  pasteShortcut: string,
  box: DeliveryBox,
  showToast: ShowToast,
): Promise<void> {
  box.lastText = ''
  box.delivering = true
  try {
    const animation = animateBox(text, box)
    const failure = await invoke('type_text_typewriter', {
      text,
      delayMs: TYPE_DELAY_MS,
      keepInClipboard,
      pasteShortcut,
    }).then(
      () => null,
      (error: unknown) => textOf(error),
    )
    await animation
    if (failure === null) return
    // The application did not read what was typed: a paste would go unread
    // too, or, read late, come on top of the characters already typed. The
    // text waits on the clipboard for the user to paste once, as when no
    // injector can paste.
    if (failure.startsWith(TYPEWRITER_FALLBACK)) {
      showToast(tf('dictation.paste_fallback'))
      return
    }
    showToast(tf('dictation.typewriter_failed'), 'error')
    await pasteAtCursor(text, keepInClipboard, pasteShortcut, box, showToast)
  } finally {
    box.delivering = false
  }
}

async function pasteAtCursor(
  text: string,
  keepInClipboard: boolean,
  pasteShortcut: string,
  box: DeliveryBox,
  showToast: ShowToast,
): Promise<void> {
  box.delivering = true
  try {
    const code = await invoke<string>('paste_at_cursor', {
      text,
      keepInClipboard,
      pasteShortcut,
    })
    // No injector could paste; the text was put on the clipboard instead.
    if (textOf(code).startsWith('paste:fallback')) showToast(tf('dictation.paste_fallback'))
  } catch {
    await invoke('copy_to_clipboard', { text }).catch(ignore)
    showToast(tf('dictation.paste_failed'), 'error')
  } finally {
    box.delivering = false
  }
}
