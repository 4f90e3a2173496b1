// The page's start-up once its settings and language are ready, in order:
// the dictation flow subscribes to the key and download events (so no key
// press is lost) and follows the tray; the settings store starts saving and
// sends the saved key to the native listener; the update flows schedule the
// silent check and bring start at login in line; the model sizes for the
// option hints are asked of the model store. Each of these runs once.

import type { Dictation } from './dictation'
import { loadModelSizes } from './modelSizes'
import { MODEL_NAMES } from './options'
import type { Settings } from './settings'
import { watchSettings } from './settings'
import { startUpdateFlows } from './updates'

/** Runs the start-up steps; resolves with the function that tears them down. */
export async function startPage(settings: Settings, dictation: Dictation): Promise<() => void> {
  await dictation.start()
  const stopSettings = watchSettings(settings)
  const stopUpdates = startUpdateFlows(settings)
  void loadModelSizes(MODEL_NAMES)
  return () => {
    stopUpdates()
    stopSettings()
    dictation.dispose()
  }
}
