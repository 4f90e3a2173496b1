// The model download banner: shown while the native side downloads a model
// for a transcription, with the received and total size under its text.

import { reactive } from 'vue'
import { TEXT, downloadBannerText, downloadProgressText } from './dictationTexts'
import { fetchModelSize, modelSizeText } from './modelSizes'
import type { DownloadBanner } from './view-state'

export interface DownloadBannerFlow {
  /** What the window renders. */
  state: DownloadBanner
  /** `model_download_started`: payload the model name ("small" when missing). */
  onStarted(payload: unknown): void
  /** `model_download_progress`: payload {model, received, total or null}. */
  onProgress(payload: unknown): void
  /** `model_download_finished`: hides the banner and toasts. */
  onFinished(): void
  /** Hides the banner without a toast (the download ended in a failure). */
  hide(): void
}

export function createDownloadBanner(showToast: (text: string) => void): DownloadBannerFlow {
  const state = reactive<DownloadBanner>({ text: '', visible: false, progress: null })
  let shownModel = ''

  function onStarted(payload: unknown): void {
    const model = typeof payload === 'string' && payload !== '' ? payload : 'small'
    shownModel = model
    state.text = downloadBannerText(model, modelSizeText(model))
    state.progress = null
    state.visible = true
    // The size comes from the model store; the text gains it when it answers.
    if (modelSizeText(model) === null) {
      void fetchModelSize(model).then(() => {
        if (state.visible && shownModel === model)
          state.text = downloadBannerText(model, modelSizeText(model))
      })
    }
  }

  function onProgress(payload: unknown): void {
    if (payload === null || typeof payload !== 'object') return
    const p = payload as { model?: unknown; received?: unknown; total?: unknown }
    const received = Number(p.received)
    const total = p.total === null || p.total === undefined ? null : Number(p.total)
    if (!Number.isFinite(received) || (total !== null && !Number.isFinite(total))) return
    // A page (re)loaded in the middle of a download learns of it here.
    if (!state.visible) onStarted(p.model)
    state.progress = {
      received,
      total,
      fraction: total !== null && total > 0 ? Math.min(1, received / total) : null,
      text: downloadProgressText(received, total),
    }
  }

  function hide(): void {
    state.visible = false
    state.progress = null
  }

  function onFinished(): void {
    hide()
    showToast(TEXT.modelDownloaded)
  }

  return { state, onStarted, onProgress, onFinished, hide }
}
