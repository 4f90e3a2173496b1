// The page's start-up once its settings and language are ready, in order:
// the dictation flow subscribes to the key and download events (so no key
// press is lost) and follows the tray's state; the tray's texts follow the
// interface language; the settings store starts saving and sends the saved
// key to the native listener; the update flows schedule the silent check and
// bring start at login in line; the model list (the quality choice and the
// downloaded models) is asked of the model store; the history is loaded and follows its retention
// setting; the system check runs once start at login is in line. Each of
// these runs once.

import type { Dictation } from './dictation'
import type { History } from './history'
import type { ModelFiles } from './modelFiles'
import { refreshModels } from './models'
import type { Settings } from './settings'
import { watchSettings } from './settings'
import type { SystemCheck } from './systemCheck'
import { followTrayTexts } from './trayTexts'
import { autostartSettled, startUpdateFlows } from './updates'

/** Runs the start-up steps; resolves with the function that tears them down. */
export async function startPage(
  settings: Settings,
  dictation: Dictation,
  history?: History,
  systemCheck?: SystemCheck,
  modelFiles?: ModelFiles,
): Promise<() => void> {
  await dictation.start()
  const stopTrayTexts = followTrayTexts(() => dictation.view.liveText)
  const stopSettings = watchSettings(settings)
  const stopUpdates = startUpdateFlows(settings)
  void (modelFiles ? modelFiles.start() : refreshModels())
  void history?.start()
  void systemCheck?.start(autostartSettled())
  return () => {
    modelFiles?.dispose()
    systemCheck?.dispose()
    history?.dispose()
    stopUpdates()
    stopSettings()
    dictation.dispose()
    stopTrayTexts()
  }
}
