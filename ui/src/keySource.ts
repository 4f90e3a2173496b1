// Where push-to-talk's key comes from, as the native side reports it: the
// active source and the desktop's global shortcut (asked for at start on a
// Wayland session; the desktop may show a dialog first). The page shows the
// shortcut's state under "Origen de la tecla" and offers "Cambiar atajo"
// where the desktop can show its settings.

import { reactive, readonly, watch } from 'vue'
import { invoke, listen } from './bridge'
import type { Unlisten } from './bridge'
import type { Settings } from './settings'
import { errorText } from './view-state'

export type PortalState = 'off' | 'binding' | 'bound' | 'failed'

export interface KeySourceView {
  /** The active source: "xinput2", "evdev", "portal", "binding" or "none". */
  source: string
  /** The desktop shortcut: not asked for (X11), being bound, bound, or failed. */
  portal: PortalState
  /** The desktop's words for the shortcut's key. */
  trigger: string
  /** Why there is no desktop shortcut (the native side's text). */
  failure: string
  canConfigure: boolean
  /** Why "Cambiar atajo" failed; empty otherwise. */
  configureError: string
}

export interface KeySource {
  readonly view: Readonly<KeySourceView>
  /** Listens for the portal's answer, then asks for the state once. */
  start(): Promise<void>
  /** Asks the native side again (after the setting changed). */
  refresh(): Promise<void>
  /** "Cambiar atajo": the desktop shows its settings for the shortcut. */
  configure(): Promise<void>
  dispose(): void
}

/** The event the native side sends when the portal answers or the trigger changes. */
export const KEY_SOURCE_EVENT = 'key_source_changed'

const PORTAL_STATES: readonly PortalState[] = ['off', 'binding', 'bound', 'failed']

export function createKeySource(settings: Pick<Settings, 'pttSource'>): KeySource {
  const view = reactive<KeySourceView>({
    source: 'none',
    portal: 'off',
    trigger: '',
    failure: '',
    canConfigure: false,
    configureError: '',
  })
  let unlisten: Unlisten | null = null
  let disposed = false

  function apply(status: unknown): void {
    if (!status || typeof status !== 'object') return
    const s = status as Record<string, unknown>
    view.source = typeof s.source === 'string' ? s.source : 'none'
    view.portal = PORTAL_STATES.includes(s.portal as PortalState) ? (s.portal as PortalState) : 'off'
    view.trigger = typeof s.trigger === 'string' ? s.trigger : ''
    view.failure = typeof s.failure === 'string' ? s.failure : ''
    view.canConfigure = s.canConfigure === true
  }

  async function refresh(): Promise<void> {
    try {
      apply(await invoke('key_source_status'))
    } catch {
      // An older native side: nothing to show.
    }
  }

  // The setting's own watcher (settings.ts) sends set_key_source first;
  // window-thread commands answer in order, so this sees its result.
  const stopWatch = watch(
    () => settings.pttSource,
    () => void refresh(),
  )

  return {
    view: readonly(view),
    async start() {
      const stop = await listen(KEY_SOURCE_EVENT, (e) => apply(e.payload))
      if (disposed) stop()
      else unlisten = stop
      await refresh()
    },
    refresh,
    async configure() {
      view.configureError = ''
      try {
        await invoke('configure_shortcut')
      } catch (err) {
        view.configureError = errorText(err)
      }
    },
    dispose() {
      disposed = true
      stopWatch()
      unlisten?.()
      unlisten = null
    },
  }
}
