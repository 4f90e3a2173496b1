// The download size of each Whisper model, as the native model store gives
// it: the store owns the catalogue of models and their file sizes, and the
// page only asks (`whisper_model_size`) and keeps the answers for the option
// hints and the download banner.

import { reactive } from 'vue'
import { invoke } from './bridge'

/** Bytes of each model file the store has answered for; 0 for a name it does not know. */
export const modelSizes = reactive<Record<string, number>>({})

const asked = new Map<string, Promise<number>>()

/**
 * The size of `model` in bytes, asked once per name; 0 for a name the store
 * does not know. A failed question is asked again next time.
 */
export function fetchModelSize(model: string): Promise<number> {
  const known = asked.get(model)
  if (known) return known
  const answer = invoke<unknown>('whisper_model_size', { size: model }).then(
    (bytes) => {
      const size = typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0 ? bytes : 0
      modelSizes[model] = size
      return size
    },
    () => {
      asked.delete(model)
      return 0
    },
  )
  asked.set(model, answer)
  return answer
}

/** Asks for the sizes of all `models` (the option list's) at once. */
export async function loadModelSizes(models: readonly string[]): Promise<void> {
  await Promise.all(models.map(fetchModelSize))
}

/** Forgets every answer (tests start from nothing). */
export function forgetModelSizes(): void {
  asked.clear()
  for (const model of Object.keys(modelSizes)) delete modelSizes[model]
}

const MIB = 1024 * 1024
const GIB = 1024 * MIB

/** A byte count as the page shows sizes: whole MB below 1 GB, else GB with one decimal. */
export function formatBytes(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`
  return `${Math.round(bytes / MIB)} MB`
}

/** The size text of `model` once the store has answered with a size; null before or for an unknown name. */
export function modelSizeText(model: string): string | null {
  const bytes = modelSizes[model]
  return bytes === undefined || bytes === 0 ? null : formatBytes(bytes)
}
