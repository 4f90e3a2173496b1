// The models as the native model store describes them (`models_list`): the
// catalogue with each file's size, whether it is on disk and checked, whether
// it is held or being downloaded, and how fast it recognises (measured on this
// computer, or the benchmark's 2-core figure). The page keeps the last answer
// for the quality choice, the download banner, the take's time estimate and
// the list of downloaded models, and deletes or downloads a model on request.

import { reactive } from 'vue'
import { invoke } from './bridge'
import type { Engine } from './engines'

export interface ModelInfo {
  name: string
  engine: Engine
  /** The model the file belongs to ("large-v3-turbo" for its quantized files). */
  family: string
  englishOnly: boolean
  /** The catalogue's download size. */
  sizeBytes: number
  /** ISO 639-1 codes; null: every language. */
  languages: string[] | null
  downloaded: boolean
  /** The file's size on disk; null when it is not there. */
  fileBytes: number | null
  /** The file on disk passed its check. */
  verified: boolean
  /** A check found the file on disk not to be the published one (a file not checked yet has not failed). */
  checkFailed: boolean
  /** Loaded in memory for the next recognitions. */
  held: boolean
  downloading: boolean
  /** Seconds for a 5 s take measured here (warm recognitions); null before any. */
  secondsFor5s: number | null
  /** The benchmark's seconds for a 5 s take on a 2-core machine; null when not measured. */
  estimateFor5s: number | null
}

export interface ModelList {
  models: ModelInfo[]
  /** Bytes of every model file on disk. */
  totalBytes: number
  /** The store has answered at least once. */
  loaded: boolean
}

/** The last answer of the model store; empty until it has answered. */
export const modelList = reactive<ModelList>({ models: [], totalBytes: 0, loaded: false })

function positive(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null
}

/** One entry of the answer as the page uses it; null for one without a name. */
export function modelInfoFrom(raw: unknown): ModelInfo | null {
  if (raw === null || typeof raw !== 'object') return null
  const m = raw as Record<string, unknown>
  if (typeof m.name !== 'string' || m.name === '') return null
  const languages = Array.isArray(m.languages)
    ? m.languages.filter((code): code is string => typeof code === 'string')
    : null
  return {
    name: m.name,
    engine: m.engine === 'parakeet' ? 'parakeet' : 'whisper',
    family: typeof m.family === 'string' && m.family !== '' ? m.family : m.name,
    englishOnly: m.englishOnly === true,
    sizeBytes: positive(m.sizeBytes) ?? 0,
    languages,
    downloaded: m.downloaded === true,
    fileBytes: positive(m.fileBytes),
    verified: m.verified === true,
    checkFailed: m.checkFailed === true,
    held: m.held === true,
    downloading: m.downloading === true,
    secondsFor5s: positive(m.secondsFor5s),
    estimateFor5s: positive(m.estimateFor5s),
  }
}

let inFlight: Promise<void> | null = null
let again = false

/**
 * Asks the store for the list and keeps the answer. A call while one is
 * asked is answered by one more question after it (the list may have
 * changed since); a failed question keeps the last list.
 */
export function refreshModels(): Promise<void> {
  if (inFlight) {
    again = true
    return inFlight
  }
  inFlight = (async () => {
    do {
      again = false
      try {
        const answer = (await invoke<unknown>('models_list')) as Record<string, unknown> | null
        const raw = Array.isArray(answer?.models) ? answer.models : []
        modelList.models = raw.map(modelInfoFrom).filter((m): m is ModelInfo => m !== null)
        modelList.totalBytes = positive(answer?.totalBytes) ?? 0
        modelList.loaded = true
      } catch {
        // The list stays as it was; the next action asks again.
      }
    } while (again)
    // Cleared in the step that saw no call waiting, so a later call asks anew.
    inFlight = null
  })()
  return inFlight
}

/** What the store said of `model`, if it has. */
export function modelInfo(model: string): ModelInfo | undefined {
  return modelList.models.find((m) => m.name === model)
}

/** Forgets the list (tests start from nothing). */
export function forgetModels(): void {
  modelList.models = []
  modelList.totalBytes = 0
  modelList.loaded = false
}

const MIB = 1024 * 1024
const GIB = 1024 * MIB

/** A byte count as the page shows sizes: whole MB below 1 GB, else GB with one decimal. */
export function formatBytes(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`
  return `${Math.round(bytes / MIB)} MB`
}

/** A model's size on disk: its file's when it is there, else the download's. */
export function diskBytes(info: ModelInfo): number {
  return info.downloaded && info.fileBytes !== null ? info.fileBytes : info.sizeBytes
}

/** The download size text of `model` once the store has answered; null before or for an unknown name. */
export function modelSizeText(model: string): string | null {
  const bytes = modelInfo(model)?.sizeBytes ?? 0
  return bytes > 0 ? formatBytes(bytes) : null
}
