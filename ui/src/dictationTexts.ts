// The dictation flow's model speeds and the small pure calculations behind
// its progress messages. The messages themselves are catalogue texts
// (i18n/, namespace "dictation"), worded in the interface language when they
// are shown.

import { PARAKEET_LABEL, PARAKEET_MODEL, engineName, engineOf } from './engines'
import { formatBytes, modelInfo } from './models'
import { tf } from './i18n/texts'
import { PRODUCT_NAME } from './options'

/** The title of every status notification: the product's name in every language. */
export const NOTIFICATION_TITLE = PRODUCT_NAME

/**
 * Seconds of transcription per second of audio, in hundredths (exact halves),
 * for a model the store has no figure for. Parakeet's is its measured
 * short-take figure, as small's is (release build, 2 threads, warm, the whole
 * take): a 3 s take in 0.84 s where small takes 1.77 s; longer takes run at
 * about 0.25 (11 s in 2.79 s, 28 s in 6.93 s).
 */
const MODEL_FACTOR_PERCENT: Record<string, number> = {
  tiny: 20,
  base: 35,
  small: 60,
  medium: 100,
  'large-v3': 250,
  [PARAKEET_MODEL]: 30,
}

function isKnown(table: Record<string, unknown>, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(table, key)
}

/** Whole seconds of a recording: nearest second, halves up, at least 1. */
export function recordingSeconds(elapsedMs: number): number {
  return Math.max(1, Math.floor((Math.max(0, elapsedMs) + 500) / 1000))
}

/**
 * Estimated transcription time in whole seconds, halves up, at least 1: the
 * model's seconds for a 5 s take as measured on this computer, scaled to the
 * take's length; else the benchmark's 2-core figure scaled the same way;
 * else duration × the factor above (1 for a model not in the table). The
 * figures are the model store's (`models_list`), the ones the quality choice
 * shows. Works in hundredths so that 5 × 2.5 is exactly 12.5 and rounds to 13.
 */
export function estimateSeconds(durationSeconds: number, model: string): number {
  const info = modelInfo(model)
  const perFive = info?.secondsFor5s ?? info?.estimateFor5s ?? null
  // The store's figures are decimals: a little slack keeps an exact half a half.
  if (perFive !== null) return Math.max(1, Math.floor((durationSeconds * perFive) / 5 + 0.5 + 1e-9))
  const percent = isKnown(MODEL_FACTOR_PERCENT, model) ? MODEL_FACTOR_PERCENT[model] : 100
  return Math.max(1, Math.floor((durationSeconds * percent + 50) / 100))
}

/** How long the transcribing notification stays up. */
export function transcribingExpiryMs(estimate: number): number {
  return Math.max(2000, estimate * 1000 + 1500)
}

export function transcribingText(durationSeconds: number, estimate: number): string {
  return tf('dictation.transcribing_take', { seconds: durationSeconds, estimate })
}

/** A model as the download banner names it: "Whisper small", "Parakeet v3". */
function bannerModelName(model: string): string {
  return model === PARAKEET_MODEL ? PARAKEET_LABEL : `${engineName(engineOf(model))} ${model}`
}

/** The download banner's text; `size` null (not known) leaves the size out. */
export function downloadBannerText(model: string, size: string | null): string {
  const name = bannerModelName(model)
  return size === null
    ? tf('dictation.download_banner', { model: name })
    : tf('dictation.download_banner_sized', { model: name, size })
}

/** The toast of a download that no take waits for: "✅ Whisper small descargado: …". */
export function downloadFinishedText(model: string): string {
  return tf('dictation.model_downloaded_ready', { model: bannerModelName(model) })
}

/** The line under the banner: "120 MB / 465 MB · 25 %", or only what arrived when the total is unknown. */
export function downloadProgressText(received: number, total: number | null): string {
  if (total === null || total <= 0) return formatBytes(received)
  const percent = Math.min(100, Math.floor((received * 100) / total))
  return `${formatBytes(received)} / ${formatBytes(total)} · ${percent} %`
}

/** A value shown or sent as text; a missing value counts as empty. */
export function textOf(value: unknown): string {
  return value === undefined || value === null ? '' : String(value)
}
