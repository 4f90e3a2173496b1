import { createApp } from 'vue'
import App from './App.vue'
import { invoke, listen } from './bridge'
import { createDictation } from './dictation'
import { createPageI18n, followLocaleInDocument } from './i18n'
import { createSettings, watchSettings } from './settings'
import { checkForUpdates, loadPackageState, setUpdateToast, syncAutostart, updates } from './updates'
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
watchSettings(settings, { syncAutostart })

// The dictation controller drives every dictation; the window renders its view.
// Its start-up sequence ends with the silent update check (3 s later, when
// enabled) and bringing start at login in line with the setting.
const dictation = createDictation(settings, {
  checkForUpdatesSilently: () => checkForUpdates(false),
  syncAutoLaunch: () => syncAutostart(settings.autoLaunch),
})
setUpdateToast(dictation.showToast)
createApp(App, {
  settings,
  dictation: dictation.view,
  updates,
  onCheckUpdates: () => void checkForUpdates(true),
  onTest: () => void dictation.runTestRecording(),
  onCopy: () => void dictation.copyLastTranscription(),
  onClear: () => dictation.clearLastTranscription(),
})
  .use(i18n)
  .mount('#app')
void loadPackageState()
void dictation.start()
window.addEventListener('pagehide', () => dictation.dispose())
