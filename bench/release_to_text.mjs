// Release to text in the real app: from the push-to-talk release reaching the
// page to the dictated text on the X clipboard (copy on, auto-paste off): the
// moment the app takes the clipboard, reported by XFixes through
// bench/clipboard_watch.py. The microphone is a FIFO fed in real time through
// an ALSA file PCM (no sound card here) with takes of the speech corpus
// (bench/corpus): a 3 s sentence, whisper.cpp's 11 s human sample, and three
// sentences with two pauses of 1 s between them (about 28 s). Key events
// enter through the page bridge's event path (no /dev/uinput). The models
// are OpenAI's real tiny, base and small Whisper, fetched from the Hugging
// Face hub and converted (scripts/fetch-models; QUEDRA_REAL_MODELS names
// their folder, QUEDRA_CORPUS_DIR the corpus), run with 2 threads; the
// window is hidden, as while the user dictates into another program.
//
// First table, the app as it is, for each model and take:
//   cold     the model freed just before the release: the transcription loads it
//   warm     the model held from the dictation before
//   at release  the last recognition alone (the one after the release), warm
//   whisper-cli the same warm takes recognised by whisper.cpp's own program
//            (its default flash attention, the whole 30 s window, greedy,
//            2 threads): its whole run and its run without the model load
//   parts    recognitions made while the user spoke, per dictation
//   passes   decoding passes per recognition (1.00: no temperature fallback),
//            the app's and whisper-cli's
// Second table, warm only: the speed-ups added one at a time, from the app
// before them (the whole window, no flash attention, a new recognition state
// for every take, the whole take recognised at release) to the app as it is,
// each row with every change of the rows above it.
//
// QUEDRA_BENCH_RUNS (default 5) dictations per cell of the first table,
// QUEDRA_BENCH_STEP_RUNS (default 3) per cell of the second, 0 leaves it out;
// QUEDRA_BENCH_TAKES (default "3,11,28p") and QUEDRA_BENCH_STEP_TAKES (the
// second table's, by default the same); QUEDRA_BENCH_MODELS (default
// "tiny,base,small"). The 95th percentile of 5 dictations is the slowest of
// them.
import { readFileSync, mkdirSync, symlinkSync, linkSync, rmSync, existsSync } from 'node:fs'
import { spawn, spawnSync, execFileSync } from 'node:child_process'
import { createInterface } from 'node:readline'
import path from 'node:path'
import {
  makeHome, modelHashEnv, recorderWithFifo, removeHome, startApp, startSpeakingMicrophone, useSettings, waitFor,
  wavSamples,
} from '../tests/e2e/harness.mjs'

const RUNS = Number(process.env.QUEDRA_BENCH_RUNS ?? 5)
const STEP_RUNS = Number(process.env.QUEDRA_BENCH_STEP_RUNS ?? 3)
const BYTES_PER_SECOND = 32000
const PAUSE_SECONDS = 1
const corpus = process.env.QUEDRA_CORPUS_DIR
const models = process.env.QUEDRA_REAL_MODELS
// The corpus takes of each length: "p" for two pauses between three sentences.
const CORPUS_TAKES = {
  3: ['en-08-s150-clean.wav'],
  11: ['en-jfk.wav'],
  '28p': ['en-19-s190-clean.wav', 'en-08-s150-clean.wav', 'en-18-s190-clean.wav'],
}
const takes = (list) => list.split(',').map((entry) => {
  const files = CORPUS_TAKES[entry]
  if (!files) throw new Error(`no corpus take "${entry}": ${Object.keys(CORPUS_TAKES).join(', ')}`)
  const pause = Buffer.alloc(PAUSE_SECONDS * BYTES_PER_SECOND)
  const samples = Buffer.concat(files.flatMap((f, i) => (i ? [pause] : []).concat(wavSamples(path.join(corpus, f)))))
  const seconds = samples.length / BYTES_PER_SECOND
  const pauses = files.length - 1
  return { label: `${seconds.toFixed(0)} s${pauses ? `, ${pauses} pauses` : ''}`, samples }
})
const TAKES = takes(process.env.QUEDRA_BENCH_TAKES ?? '3,11,28p')
const STEP_TAKES = takes(process.env.QUEDRA_BENCH_STEP_TAKES ?? process.env.QUEDRA_BENCH_TAKES ?? '3,11,28p')
const MODELS = (process.env.QUEDRA_BENCH_MODELS ?? 'tiny,base,small').split(',')
const buildDir = process.env.QUEDRA_BUILD_DIR
const model = (name) => path.join(models, `ggml-${name}.bin`)
// Parakeet has no whisper-cli to compare with, and the second table's
// speed-ups (the fitted window, flash attention) are Whisper's.
const isParakeet = (name) => name.startsWith('parakeet')
const cli = path.join(buildDir, 'bin/whisper-cli')
const BEFORE = 'nothing dictated yet'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]
}
const mean = (values) => values.reduce((a, b) => a + b, 0) / Math.max(values.length, 1)

function clipboard() {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 2000 })
  } catch {
    return ''
  }
}

const home = makeHome()
const modelDir = path.join(home, '.local/share/quedra/models')
mkdirSync(modelDir, { recursive: true })
for (const name of MODELS) symlinkSync(model(name), path.join(modelDir, `ggml-${name}.bin`))
const modelHashes = MODELS.map((name) => modelHashEnv(name, model(name)).QUEDRA_TEST_MODEL_SHA1).join(',')
const mic = startSpeakingMicrophone(home)

// The app's line for every recognition (QUEDRA_RECOGNITION_TRACE).
const traceFile = path.join(home, 'recognitions')
function traced() {
  if (!existsSync(traceFile)) return []
  return readFileSync(traceFile, 'utf8').split('\n').filter(Boolean).map((line) => {
    const m = /audio ([\d.]+) s window (\d+) passes (\d+) again (\d) time (\d+) ms/.exec(line)
    if (!m) throw new Error(`odd trace line: ${line}`)
    return { audio: Number(m[1]), window: Number(m[2]), passes: Number(m[3]), again: m[4] === '1', ms: Number(m[5]) }
  })
}

// Every time a program takes the X clipboard, in wall-clock ms.
const watcher = spawn('python3', [path.resolve('bench/clipboard_watch.py')], { stdio: ['ignore', 'pipe', 'inherit'] })
const changes = []
let wake = () => {}
await new Promise((resolve) => {
  createInterface({ input: watcher.stdout }).on('line', (line) => {
    if (line === 'watching') return resolve()
    changes.push(Number(line))
    wake()
  })
})

/** One configuration of the app: a start with `without` speed-ups turned off and a window setting. */
async function withApp({ without = '', window = 'fitted' }, body) {
  const app = await startApp({
    home,
    env: {
      TARVO_AUDIO_DEVICE: 'quedramic',
      QUEDRA_RECOGNITION_WITHOUT: without,
      QUEDRA_RECOGNITION_TRACE: traceFile,
      // The converted models are not the published files: the hash seam names them.
      QUEDRA_TEST_MODEL_SHA1: modelHashes,
    },
  })
  try {
    await app.invoke('window.hide')
    app.window = window
    return await body(app)
  } finally {
    await app.stop()
  }
}

/** The first change of the clipboard's owner after `t` (ms since the epoch). */
async function clipboardChangeAfter(app, t) {
  const end = Date.now() + 120_000
  for (;;) {
    const i = changes.findIndex((c) => c > t)
    if (i >= 0) return changes.splice(0, i + 1)[i]
    if (Date.now() > end) {
      const box = await app.browser.execute(() => document.body.innerText.slice(0, 2000))
      throw new Error(`no text within 120 s; the window says:\n${box}`)
    }
    await new Promise((resolve) => {
      wake = resolve
      setTimeout(resolve, 1000)
    })
  }
}

const post = (app, event) =>
  app.browser.execute((name) => window.postMessage({ quedra: 'event', event: name, payload: null }, '*'), event)

/**
 * One dictation of `take`; answers release → text on the clipboard in ms and
 * the app's recognitions for it. With `keepAs`, the take itself is kept
 * under that name: a hard link made while arecord writes it outlives the
 * app's deleting it.
 */
async function dictate(app, take, mode, name, keepAs) {
  await app.invoke('clipboard.write_text', { text: BEFORE })
  mic.drain()
  const before = traced().length
  await post(app, 'ptt-press')
  const recorder = await waitFor(() => recorderWithFifo(home, mic.fifo), { interval: 5, what: 'the recorder' })
  if (keepAs) {
    const file = readFileSync(`/proc/${recorder}/cmdline`, 'utf8').split('\0').filter(Boolean).pop()
    linkSync(file, keepAs)
  }
  await mic.say(take.samples)
  // Cold: the model is let go (another model "chosen"), so the
  // transcription loads it again after the release.
  const other = name === 'tiny' ? 'base' : 'tiny'
  if (mode === 'cold') await app.invoke('set_model_keep', { keep: 'off', model: other })
  const t0 = performance.timeOrigin + performance.now()
  await post(app, 'ptt-release')
  let ms
  do ms = (await clipboardChangeAfter(app, t0)) - t0
  while (clipboard() === BEFORE)
  if (mode === 'cold') await app.invoke('set_model_keep', { keep: 'off', model: name })
  await sleep(300)
  const recognitions = traced().slice(before)
  return { ms, recognitions }
}

/** `runs` dictations of `take` in `mode`; the warm ones' takes kept as take-N.wav when `keep`. */
async function measure(app, name, take, mode, runs, keep) {
  await useSettings(app.browser, { whisperModel: name, copyClipboard: true, autotype: false, showStatusTags: false,
    whisperLanguage: 'en', keepModel: 'off', whisperWindow: app.window })
  await app.invoke('set_model_keep', { keep: mode === 'warm' ? 'always' : 'off', model: name })
  if (mode === 'warm') await dictate(app, take, 'warm', name) // loads it
  const results = []
  for (let i = 0; i < runs; i++) {
    results.push(await dictate(app, take, mode, name, keep ? path.join(home, `take-${i}.wav`) : undefined))
  }
  return {
    ms: results.map((r) => r.ms),
    atRelease: results.map((r) => r.recognitions.at(-1)?.ms ?? NaN),
    parts: mean(results.map((r) => r.recognitions.length - 1)),
    passes: mean(results.flatMap((r) => r.recognitions.map((x) => x.passes))),
    again: results.reduce((n, r) => n + r.recognitions.filter((x) => x.again).length, 0),
  }
}

/** whisper-cli's run on `wav`: its whole time, its time without the model load, its passes. */
function cliRun(wav, name) {
  // The text goes to a file: with "-of -" whisper-cli opens /dev/stdout,
  // which fails when the standard output is a socket, as Node's pipes are.
  const out = path.join(home, 'cli-out')
  const t0 = process.hrtime.bigint()
  const run = spawnSync(cli, ['-m', model(name), '-f', wav, '-l', 'en', '-t', '2', '-bs', '1', '-bo', '1', '-ng',
    '-otxt', '-of', out], { encoding: 'utf8', stdio: ['ignore', 'ignore', 'pipe'] })
  const ms = Number(process.hrtime.bigint() - t0) / 1e6
  if (run.status !== 0) throw new Error(`whisper-cli failed:\n${run.stderr}`)
  if (!readFileSync(`${out}.txt`, 'utf8').trim()) throw new Error('whisper-cli wrote no text')
  const figure = (what) => Number(new RegExp(`${what} =\\s*([\\d.]+)`).exec(run.stderr)?.[1] ?? NaN)
  return { ms, recognition: figure('total time') - figure('load time'), passes: 1 + figure('fallbacks') }
}

const s = (ms) => (ms / 1000).toFixed(2)
const fmt = (v) => `${s(percentile(v, 50))} / ${s(percentile(v, 95))}`

try {
  console.log(`release → text on the clipboard, real models, 2 threads, window hidden, seconds, median / p95 over ${RUNS}`)
  console.log('model  take              cold          warm          at release    whisper-cli   cli w/o load  ' +
    'release/cli  parts  passes app/cli')
  await withApp({}, async (app) => {
    for (const name of MODELS) {
      for (const take of TAKES) {
        const cold = await measure(app, name, take, 'cold', RUNS, false)
        const warm = await measure(app, name, take, 'warm', RUNS, true)
        // whisper-cli on the warm dictations' own takes: the same audio, as
        // the app recorded it (Whisper models only).
        const runs = []
        for (let i = 0; i < RUNS; i++) {
          const wav = path.join(home, `take-${i}.wav`)
          if (!isParakeet(name)) runs.push(cliRun(wav, name))
          rmSync(wav)
        }
        if (isParakeet(name)) {
          console.log(`${name.padEnd(5)}  ${take.label.padEnd(16)}  ${fmt(cold.ms).padEnd(13)} ${fmt(warm.ms).padEnd(13)} ` +
            `${fmt(warm.atRelease).padEnd(13)} ${'-'.padEnd(13)} ${'-'.padEnd(13)} ${'-'.padEnd(12)} ` +
            `${warm.parts.toFixed(1).padEnd(6)} ${warm.passes.toFixed(2)}/-`)
          continue
        }
        const cliRecognition = runs.map((r) => r.recognition)
        const ratio = percentile(warm.atRelease, 50) / percentile(cliRecognition, 50)
        console.log(`${name.padEnd(5)}  ${take.label.padEnd(16)}  ${fmt(cold.ms).padEnd(13)} ${fmt(warm.ms).padEnd(13)} ` +
          `${fmt(warm.atRelease).padEnd(13)} ${fmt(runs.map((r) => r.ms)).padEnd(13)} ${fmt(cliRecognition).padEnd(13)} ` +
          `${ratio.toFixed(2).padEnd(12)} ${warm.parts.toFixed(1).padEnd(6)} ` +
          `${warm.passes.toFixed(2)}/${mean(runs.map((r) => r.passes)).toFixed(2)}` +
          (warm.again + cold.again ? ` (${warm.again + cold.again} recognised again whole)` : ''))
      }
    }
  })

  if (STEP_RUNS > 0) {
    console.log(`\nwarm release → text as each speed-up is added, median / p95 over ${STEP_RUNS}, seconds`)
    const steps = [
      { label: 'before: whole window', without: 'flash,state,live', window: 'full' },
      { label: '+ fitted window', without: 'flash,state,live', window: 'fitted' },
      { label: '+ flash attention', without: 'state,live', window: 'fitted' },
      { label: '+ kept state', without: 'live', window: 'fitted' },
      { label: '+ while speaking', without: '', window: 'fitted' },
    ]
    console.log(`model  step                    ${STEP_TAKES.map((t) => t.label.padEnd(15)).join('')}passes`)
    for (const name of MODELS.filter((m) => !isParakeet(m))) {
      for (const step of steps) {
        const cells = []
        const passes = []
        await withApp(step, async (app) => {
          for (const take of STEP_TAKES) {
            const warm = await measure(app, name, take, 'warm', STEP_RUNS, false)
            cells.push(fmt(warm.ms))
            passes.push(warm.passes)
          }
        })
        console.log(`${name.padEnd(5)}  ${step.label.padEnd(22)}  ${cells.map((c) => c.padEnd(15)).join('')}` +
          `${mean(passes).toFixed(2)}`)
      }
    }
  }
} finally {
  watcher.kill()
  mic.stop()
  removeHome(home)
}
console.log('targets, warm: tiny ≤ 0.8 s, base ≤ 1.3 s and small ≤ 2.0 s for the 3 s take, small ≤ 2.5 s for the take ' +
  'with pauses; at release ≤ 0.35 × whisper-cli')
