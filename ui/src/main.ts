import { createApp } from 'vue'
import App from './App.vue'
import { invoke, listen } from './bridge'
import { createDictation } from './dictation'
import { createPageI18n, followLocaleInDocument } from './i18n'
import { createSettings } from './settings'
import { startPage } from './startup'
import {
  checkForUpdates,
  installOfferedUpdate,
  loadPackageState,
  setUpdateToast,
  updates,
} from './updates'
import './styles.css'

declare global {
  interface Window {
    quedra: { invoke: typeof invoke; listen: typeof listen }
  }
}

// Reachable from the global scope so that end-to-end tests can call them.
window.quedra = { invoke, listen }

// Settings first, then the language, then the window.
const settings = createSettings()
const i18n = createPageI18n()
followLocaleInDocument(i18n)

// The dictation flow drives every dictation; the window renders its view.
const dictation = createDictation(settings)
setUpdateToast(dictation.showToast)
createApp(App, {
  settings,
  dictation: dictation.view,
  updates,
  onCheckUpdates: () => void checkForUpdates(true),
  onInstallUpdate: () => void installOfferedUpdate(),
  onTest: () => void dictation.runTestRecording(),
  onCopy: () => void dictation.copyLastTranscription(),
  onClear: () => dictation.clearLastTranscription(),
})
  .use(i18n)
  .mount('#app')
void loadPackageState()
const stopped = startPage(settings, dictation)
window.addEventListener('pagehide', () => void stopped.then((stop) => stop()))
