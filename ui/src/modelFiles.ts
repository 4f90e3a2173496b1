// The models managed from the window: deleting a downloaded model and
// downloading one ahead of its first dictation. The model store does the
// work (`model_delete`, `model_download`); a download shows in the window's
// download banner through the store's download events, as a dictation's
// does. After each action, and after every download the store reports, the
// page asks for the list again.

import { reactive } from 'vue'
import { invoke, listen, type Unlisten } from './bridge'
import { fillIn, tf, type Translate } from './i18n/texts'
import { modelInfo, refreshModels } from './models'
import { modelLabel } from './engines'
import { errorText, type ShowToast } from './view-state'

export interface ModelFilesView {
  /** The model whose deletion runs; null when none. */
  deleting: string | null
  /** The model the window asked to download, until the download ends; null when none. */
  downloading: string | null
}

export interface ModelFiles {
  view: ModelFilesView
  /** Follows the store's download events and asks for the list. */
  start(): Promise<void>
  /** Deletes a downloaded model (the window has asked for confirmation). */
  remove(model: string): Promise<void>
  /** Downloads a model now, its progress in the download banner. */
  download(model: string): Promise<void>
  dispose(): void
}

// The store's refusals to delete, as it words them, and the page's texts for
// them. Any other error is shown as the store gave it.
type RefusalKey = 'model.files_delete_downloading' | 'model.files_delete_in_use'
const DELETE_REFUSALS: ReadonlyArray<{ match: RegExp; key: RefusalKey }> = [
  { match: /^el modelo \S+ se está descargando:/, key: 'model.files_delete_downloading' },
  { match: /^el modelo \S+ lo está usando un reconocimiento:/, key: 'model.files_delete_in_use' },
]

/** Why a model was not deleted, in the interface language where the store's reason is a known one. */
export function deleteErrorText(nativeError: string, model: string, t: Translate = tf): string {
  const known = DELETE_REFUSALS.find((refusal) => refusal.match.test(nativeError))
  return known ? fillIn(t(known.key), { model: modelLabel(model) }) : nativeError
}

/**
 * `hideBanner` hides the download banner: the store reports a failed
 * download by its answer alone, after the start that showed the banner.
 */
export function createModelFiles(showToast: ShowToast, hideBanner: () => void = () => {}): ModelFiles {
  const view = reactive<ModelFilesView>({ deleting: null, downloading: null })
  const stops: Unlisten[] = []
  let disposed = false

  async function start(): Promise<void> {
    for (const event of ['model_download_started', 'model_download_finished', 'model_download_failed']) {
      const stop = await listen(event, () => void refreshModels())
      if (disposed) stop()
      else stops.push(stop)
    }
    await refreshModels()
  }

  async function remove(model: string): Promise<void> {
    if (view.deleting !== null) return
    const label = modelLabel(model)
    if (modelInfo(model)?.downloading || view.downloading === model) {
      showToast(tf('model.files_delete_downloading', { model: label }), 'error')
      return
    }
    view.deleting = model
    try {
      await invoke('model_delete', { model })
      showToast(tf('model.files_deleted', { model: label }))
    } catch (err) {
      const reason = deleteErrorText(errorText(err), model)
      showToast(tf('model.files_delete_failed', { model: label, error: reason }), 'error')
    } finally {
      view.deleting = null
      await refreshModels()
    }
  }

  async function download(model: string): Promise<void> {
    if (view.downloading !== null || modelInfo(model)?.downloading) return
    view.downloading = model
    try {
      await invoke('model_download', { model })
    } catch (err) {
      hideBanner()
      const text = tf('model.files_download_failed', { model: modelLabel(model), error: errorText(err) })
      showToast(text, 'error')
    } finally {
      view.downloading = null
      await refreshModels()
    }
  }

  function dispose(): void {
    disposed = true
    for (const stop of stops.splice(0)) stop()
  }

  return { view, start, remove, download, dispose }
}
