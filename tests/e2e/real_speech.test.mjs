// Real speech through the whole app: the FIFO microphone says sentences of
// the speech corpus (bench/corpus, espeak-ng voices), a real model (OpenAI's
// base Whisper, fetched from the Hugging Face hub and converted, and NVIDIA's
// Parakeet v3 where the model cache holds its file) recognises them, and the text delivered to the X clipboard must be what was said. The
// real-model stage (scripts/run-tests PRESET real) fetches the model, makes
// the corpus and names both in QUEDRA_REAL_MODELS and QUEDRA_CORPUS_DIR;
// without them this file is skipped. Key events enter through the page
// bridge's event path (no /dev/uinput here).
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, symlinkSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import {
  BIN, makeHome, modelHashEnv, recorderWithFifo, removeHome, startApp, startSpeakingMicrophone, useSettings, waitFor,
  wavSamples,
} from './harness.mjs'

const models = process.env.QUEDRA_REAL_MODELS
const corpus = process.env.QUEDRA_CORPUS_DIR
const buildDir = process.env.QUEDRA_BUILD_DIR ?? path.dirname(path.dirname(BIN))
const skip = !models || !corpus
  ? 'skipped: needs a real model from the Hugging Face hub and the speech corpus, which only the real-model stage fetches and makes'
  : false
const BEFORE = 'nothing dictated yet'
const PARAKEET = 'parakeet-tdt-0.6b-v3'
const parakeetFile = models ? path.join(models, `ggml-${PARAKEET}.bin`) : ''

function clipboard() {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 2000 })
  } catch {
    return ''
  }
}

/** The corpus's entry for `file`. */
function corpusTake(file) {
  const rows = readFileSync(path.join(corpus, 'manifest.tsv'), 'utf8').trim().split('\n').map((l) => l.split('\t'))
  const columns = rows[0]
  const row = rows.find((r) => r[0] === file)
  assert.ok(row, `no ${file} in the corpus`)
  return Object.fromEntries(columns.map((c, i) => [c, row[i]]))
}

/** quedra-text-errors' figures for the hypothesis against the reference. */
function errors(reference, hypothesis) {
  const out = execFileSync(path.join(buildDir, 'tools/quedra-text-errors'), [reference, hypothesis], { encoding: 'utf8' })
  const [, wer, cer] = /wer ([\d.]+) cer ([\d.]+)/.exec(out)
  return { wer: Number(wer), cer: Number(cer) }
}

describe('real speech dictated into the app', { skip }, () => {
  let app, home, mic

  before(async () => {
    home = makeHome()
    const dir = path.join(home, '.local/share/quedra/models')
    mkdirSync(dir, { recursive: true })
    symlinkSync(path.join(models, 'ggml-base.bin'), path.join(dir, 'ggml-base.bin'))
    // Parakeet's file as the model store makes it (the published hash, so
    // no seam), where the model cache holds it.
    if (existsSync(parakeetFile)) symlinkSync(parakeetFile, path.join(dir, `ggml-${PARAKEET}.bin`))
    mic = startSpeakingMicrophone(home)
    app = await startApp({
      home, env: { TARVO_AUDIO_DEVICE: 'quedramic', ...modelHashEnv('base', path.join(models, 'ggml-base.bin')) },
    })
  })
  after(async () => {
    await app?.stop()
    mic?.stop()
    removeHome(home)
  })

  const cases = [
    ...['es-19-s150-clean.wav', 'en-01-s150-clean.wav'].map((file) => ({ model: 'base', file })),
    ...['es-19-s150-clean.wav', 'fr-02-s150-clean.wav', 'de-03-s150-clean.wav'].map((file) => ({ model: PARAKEET, file })),
  ]
  for (const { model, file } of cases) {
    const missing = model === PARAKEET && !existsSync(parakeetFile) &&
      `skipped: ${parakeetFile} is not in the model cache (scripts/fetch-models BUILD ${PARAKEET} makes it)`
    it(`${model} delivers ${file} within 10 % of its characters`, { skip: missing }, async () => {
      const take = corpusTake(file)
      await useSettings(app.browser, {
        whisperModel: model, whisperLanguage: take.lang, copyClipboard: true, autotype: false, showStatusTags: false,
      })
      await app.invoke('clipboard.write_text', { text: BEFORE })
      mic.drain()
      await app.browser.execute(() => window.postMessage({ quedra: 'event', event: 'ptt-press', payload: null }, '*'))
      await waitFor(() => recorderWithFifo(home, mic.fifo), { interval: 5, what: 'the recorder' })
      await mic.say(wavSamples(path.join(corpus, file)))
      await app.browser.execute(() => window.postMessage({ quedra: 'event', event: 'ptt-release', payload: null }, '*'))
      const text = await waitFor(() => { const t = clipboard(); return t !== BEFORE && t }, { timeout: 120000, what: 'the text' })
      const { cer } = errors(take.text, text)
      assert.ok(cer <= 10, `CER ${cer} %: said "${take.text}", delivered "${text}"`)
    })
  }
})
