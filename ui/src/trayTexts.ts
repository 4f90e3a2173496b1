// The tray's texts in the interface language. The native side builds the
// tray menu with its own Spanish texts; the page sends the catalogue's at
// start and again on every language switch (`set_tray_texts`), and the menu
// and the icon's tooltip change at once.
import { watch } from 'vue'
import { invoke } from './bridge'
import { tf } from './i18n/texts'

export interface TrayTexts {
  show: string
  hide: string
  quit: string
  tooltip: string
}

/** The texts; with `liveText`, the tooltip shows what is being dictated. */
export function trayTexts(liveText = ''): TrayTexts {
  return {
    show: tf('tray.show'),
    hide: tf('tray.hide'),
    quit: tf('tray.quit'),
    tooltip: liveText === '' ? tf('tray.tooltip') : tf('tray.tooltip_live', { text: liveText }),
  }
}

/**
 * Sends the tray's texts now and after every language switch, and the
 * tooltip again whenever `liveText` (the text being dictated) changes;
 * returns the function that stops. A native side that refuses them (an older one without
 * the command, or no tray) keeps its own texts: nothing is shown.
 */
export function followTrayTexts(liveText: () => string = () => ''): () => void {
  return watch(() => trayTexts(liveText()), (texts) => void invoke('set_tray_texts', { ...texts }).catch(() => {}), {
    immediate: true,
  })
}
