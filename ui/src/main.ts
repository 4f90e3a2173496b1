import { createApp } from 'vue'
import App from './App.vue'
import { invoke, listen } from './bridge'
import { createDictation } from './dictation'
import { createPageI18n, followLocaleInDocument } from './i18n'
import { createSettings, watchSettings } from './settings'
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
watchSettings(settings)

// The dictation controller drives every dictation; the window renders its view.
const dictation = createDictation(settings)
createApp(App, {
  settings,
  dictation: dictation.view,
  onTest: () => void dictation.runTestRecording(),
  onCopy: () => void dictation.copyLastTranscription(),
  onClear: () => dictation.clearLastTranscription(),
})
  .use(i18n)
  .mount('#app')
void dictation.start()
window.addEventListener('pagehide', () => dictation.dispose())
