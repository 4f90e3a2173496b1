// The model download banner: shown while the native side downloads a model
// for a transcription, with the received and total size under its text.

import { reactive, ref, watchEffect } from 'vue'
import { downloadBannerText, downloadFinishedText, downloadProgressText } from './dictationTexts'
import { tf } from './i18n/texts'
import { modelSizeText, refreshModels } from './models'
import type { DownloadBanner } from './view-state'

export interface DownloadBannerFlow {
  /** What the window renders. */
  state: DownloadBanner
  /** `model_download_started`: payload the model name ("small" when missing). */
  onStarted(payload: unknown): void
  /** `model_download_progress`: payload {model, received, total or null}. */
  onProgress(payload: unknown): void
  /**
   * `model_download_finished`: hides the banner and toasts, saying the take
   * is transcribed now when one waits for the model, else that the model is
   * ready (a download started from the window).
   */
  onFinished(payload?: unknown): void
  /**
   * Hides the banner without a toast: the download ended in a failure (also
   * `model_download_failed`, when the file already present is used as it is).
   */
  hide(): void
  /** Stops following the model sizes and the interface language. */
  dispose(): void
}

export function createDownloadBanner(
  showToast: (text: string) => void,
  transcribing: () => boolean = () => true,
): DownloadBannerFlow {
  const state = reactive<DownloadBanner>({ text: '', visible: false, progress: null })
  const shownModel = ref<string | null>(null)
  // The text follows the model store's answer (the size comes when it has
  // answered) and the interface language for as long as the banner shows.
  const stop = watchEffect(
    () => {
      const model = shownModel.value
      if (model !== null) state.text = downloadBannerText(model, modelSizeText(model))
    },
    { flush: 'sync' },
  )

  function onStarted(payload: unknown): void {
    const model = typeof payload === 'string' && payload !== '' ? payload : 'small'
    shownModel.value = model
    state.progress = null
    state.visible = true
    if (modelSizeText(model) === null) void refreshModels()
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
    shownModel.value = null
    state.visible = false
    state.progress = null
  }

  function onFinished(payload?: unknown): void {
    const model = typeof payload === 'string' && payload !== '' ? payload : shownModel.value
    hide()
    const waited = transcribing() || model === null
    showToast(waited ? tf('dictation.model_downloaded') : downloadFinishedText(model))
  }

  return { state, onStarted, onProgress, onFinished, hide, dispose: stop }
}
