import { createApp } from 'vue'
import App from './App.vue'
import { invoke, listen } from './bridge'
import { createDictation } from './dictation'
import { createHistory } from './history'
import type { HistoryEntry } from './history'
import { createPageI18n, detectInitialLocale, followLocaleInDocument, setPageTexts } from './i18n'
import { createKeySource } from './keySource'
import { createModelFiles } from './modelFiles'
import { refreshModels } from './models'
import { createSettings, settingsFrom } from './settings'
import { openStoredText } from './settingsStorage'
import { startPage } from './startup'
import { createSystemCheck } from './systemCheck'
import type { ToastStyle } from './view-state'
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

// Settings first, then the language, then the window.
const loaded = settingsFrom(await openStoredText())
const settings = createSettings(loaded)
const i18n = createPageI18n(
  loaded.locale != null ? detectInitialLocale(loaded.locale) : detectInitialLocale(),
)
followLocaleInDocument(i18n)
// The flows outside the window's components word their texts through it too.
setPageTexts(i18n)

// The dictation flow drives every dictation; the window renders its view.
// The history keeps each delivered text; its paste again goes back through
// the dictation flow's delivery.
const history = createHistory({
  settings,
  deliverAgain: (text) => dictation.deliverAgain(text),
  retryTake: (path, seconds) => dictation.retryTake(path, seconds),
  showToast: (text, style) => dictation.showToast(text, style),
})
const dictation = createDictation(settings, {
  onDelivered: (entry) => {
    void history.record(entry)
    // The store's speed figure and the held model follow each recognition.
    void refreshModels()
  },
  // A take not recognised stays in the history for a retry.
  keepFailedTake: (failed) => history.keepFailed(failed),
  interfaceLanguage: () => String(i18n.global.locale.value),
})
setUpdateToast(dictation.showToast)
const systemCheck = createSystemCheck(settings)
const keySource = createKeySource(settings)
const modelFiles = createModelFiles(
  (text, style) => dictation.showToast(text, style),
  () => dictation.hideDownloadBanner(),
)
function copyCommand(command: string): void {
  invoke('clipboard.write_text', { text: command }).then(
    () => dictation.showToast(i18n.global.t('check.copied')),
    (err: unknown) => dictation.showToast(String(err), 'error'),
  )
}
createApp(App, {
  settings,
  dictation: dictation.view,
  updates,
  onCheckUpdates: () => void checkForUpdates(true),
  onInstallUpdate: () => void installOfferedUpdate(),
  onTest: () => void dictation.runTestRecording(),
  onCopy: () => void dictation.copyLastTranscription(),
  onClear: () => dictation.clearLastTranscription(),
  history: history.view,
  onHistoryCopy: (entry: HistoryEntry) => void history.copy(entry),
  onHistoryPasteAgain: (entry: HistoryEntry) => void history.pasteAgain(entry),
  onHistoryRetry: (entry: HistoryEntry) => void history.retry(entry),
  onHistoryDelete: (entry: HistoryEntry) => void history.remove(entry),
  onHistoryClear: () => void history.clear(),
  systemCheck: systemCheck.view,
  onCheckRun: () => void systemCheck.run(),
  onCheckCopy: copyCommand,
  onCheckDismiss: () => systemCheck.dismissBanner(),
  keySource: keySource.view,
  onConfigureShortcut: () => void keySource.configure(),
  modelFiles: modelFiles.view,
  onDeleteModel: (model: string) => void modelFiles.remove(model),
  onDownloadModel: (model: string) => void modelFiles.download(model),
  onToast: (text: string, style: ToastStyle) => dictation.showToast(text, style),
})
  .use(i18n)
  .mount('#app')
// Reachable from the global scope so that end-to-end tests can call them;
// set once the window is built (the settings may wait for the native side
// first), so that a test that sees it finds the window too.
window.quedra = { invoke, listen }
void loadPackageState()
void keySource.start()
const stopped = startPage(settings, dictation, history, systemCheck, modelFiles)
window.addEventListener('pagehide', () => void stopped.then((stop) => stop()))
