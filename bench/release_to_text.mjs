// Release to text in the real app: from the push-to-talk release reaching the
// page to the dictated text on the X clipboard (copy on, auto-paste off): the
// moment the app takes the clipboard, reported by XFixes through
// bench/clipboard_watch.py. The microphone is a FIFO fed in real time through
// an ALSA file PCM (no sound card here) with whisper.cpp's speech sample,
// from its start at every key-down, so takes of one length carry the same
// audio; "25p" is a 25 s take with two pauses of 1 s (three stretches of
// speech). Key events enter through the page bridge's event path (no
// /dev/uinput). The models are fixtures with the tiny and the base
// architecture (real weights cannot be downloaded here), run with 2 threads;
// the window is hidden, as while the user dictates into another program.
//
// First table, the app as it is, for each model and take:
//   cold     the model freed just before the release: the transcription loads it
//   warm     the model held from the dictation before
//   at release  the last recognition alone (the one after the release), warm
//   whisper-cli the same warm takes recognised by whisper.cpp's own program
//            (its default flash attention, the whole 30 s window, greedy,
//            2 threads): its whole run and its run without the model load
//   parts    recognitions made while the user spoke, per dictation
//   passes   decoding passes per recognition (1.00: no temperature fallback;
//            the fixtures may fall back on some takes, a real model on clear
//            speech rarely does), the app's and whisper-cli's
// Second table, warm only: the speed-ups added one at a time, from the app
// before them (the whole window, no flash attention, a new recognition state
// for every take, the whole take recognised at release) to the app as it is,
// each row with every change of the rows above it.
//
// QUEDRA_BENCH_RUNS (default 5) dictations per cell of the first table,
// QUEDRA_BENCH_STEP_RUNS (default 3) per cell of the second, 0 leaves it out;
// QUEDRA_BENCH_TAKES (default "3,10,25p") and QUEDRA_BENCH_STEP_TAKES (the
// second table's, by default the same); QUEDRA_BENCH_MODELS (default
// "tiny,base"). The 95th percentile of 5 dictations is the slowest of them.
import { constants, openSync, closeSync, readSync, writeSync, readFileSync,
  writeFileSync, mkdirSync, symlinkSync, linkSync, rmSync, existsSync } from 'node:fs'
import { spawn, spawnSync, execFileSync } from 'node:child_process'
import { createInterface } from 'node:readline'
import path from 'node:path'
import { makeHome, recorderWithFifo, removeHome, startApp, useSettings, waitFor } from '../tests/e2e/harness.mjs'

const RUNS = Number(process.env.QUEDRA_BENCH_RUNS ?? 5)
const STEP_RUNS = Number(process.env.QUEDRA_BENCH_STEP_RUNS ?? 3)
// "3,10,25p": seconds, with "p" for two pauses.
const takes = (list) => list.split(',').map((entry) => ({
  label: entry.endsWith('p') ? `${parseFloat(entry)} s, 2 pauses` : `${parseFloat(entry)} s`,
  seconds: parseFloat(entry),
  pauses: entry.endsWith('p') ? 2 : 0,
}))
const TAKES = takes(process.env.QUEDRA_BENCH_TAKES ?? '3,10,25p')
const STEP_TAKES = takes(process.env.QUEDRA_BENCH_STEP_TAKES ?? process.env.QUEDRA_BENCH_TAKES ?? '3,10,25p')
const MODELS = (process.env.QUEDRA_BENCH_MODELS ?? 'tiny,base').split(',')
const buildDir = process.env.QUEDRA_BUILD_DIR
const fixture = (name) => path.join(buildDir, `fixtures/bench/ggml-${name}-hola-mundo.bin`)
const cli = path.join(buildDir, 'bin/whisper-cli')
const jfk = path.resolve('third_party/node_modules/nodejs-whisper/cpp/whisper.cpp/bindings/go/samples/jfk.wav')
const BEFORE = 'nothing dictated yet'
const BYTES_PER_SECOND = 32000
const PAUSE_SECONDS = 1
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

// The microphone: the speech sample's samples (16 kHz mono S16_LE after its
// "data" chunk header), looped, written in real time; during a take's pauses
// silence instead. Positions count bytes since the take's key-down.
const jfkBytes = readFileSync(jfk)
const speech = jfkBytes.subarray(jfkBytes.indexOf('data') + 8)
const silence = Buffer.alloc(BYTES_PER_SECOND)
const mic = { fed: 0, offset: 0, pauses: [] }

/** The next bytes to feed, at most `max`, and whether they are speech. */
function nextChunk(max) {
  const pause = mic.pauses.find(([from, to]) => mic.fed >= from && mic.fed < to)
  if (pause) return { chunk: silence.subarray(0, Math.min(max, pause[1] - mic.fed, silence.length)), spoken: false }
  const ahead = mic.pauses.map(([from]) => from).filter((from) => from > mic.fed)
  const n = Math.min(max, speech.length - mic.offset, ahead.length ? Math.min(...ahead) - mic.fed : Infinity)
  return { chunk: speech.subarray(mic.offset, mic.offset + n), spoken: true }
}

// arecord reads the FIFO through ALSA's file PCM one period at a time (2000
// frames, 4000 bytes) and pads a short read with silence without waiting for
// more: a writer of small pieces gets takes several times longer than the
// time it fed, with its sound scattered among zeros. So the sound goes in
// whole periods, each one write (atomic, under PIPE_BUF): every read then
// gets one whole period, and arecord waits for the next, in real time.
const PERIOD = 4000
function startMicrophone(fd) {
  let last = process.hrtime.bigint()
  let due = 0
  const period = Buffer.alloc(PERIOD)
  const timer = setInterval(() => {
    const now = process.hrtime.bigint()
    due += Number(((now - last) * BigInt(BYTES_PER_SECOND)) / 1_000_000_000n)
    last = now
    while (due >= PERIOD) {
      due -= PERIOD
      const saved = { fed: mic.fed, offset: mic.offset }
      for (let filled = 0; filled < PERIOD;) {
        const { chunk, spoken } = nextChunk(PERIOD - filled)
        chunk.copy(period, filled)
        filled += chunk.length
        if (spoken) mic.offset = (mic.offset + chunk.length) % speech.length
        mic.fed += chunk.length
      }
      try {
        writeSync(fd, period)
      } catch {
        // nobody reads and the pipe is full: the period is dropped and the
        // sound goes on from where it was
        Object.assign(mic, saved)
      }
    }
  }, 10)
  return () => clearInterval(timer)
}

/** A take starts: the speech from its beginning, with `pauses` silences of 1 s spread evenly. */
function beginTake({ seconds, pauses }) {
  const stretch = (seconds - pauses * PAUSE_SECONDS) / (pauses + 1)
  mic.pauses = Array.from({ length: pauses }, (_, i) => {
    const from = Math.round(((i + 1) * stretch + i * PAUSE_SECONDS) * BYTES_PER_SECOND) & ~1
    return [from, from + PAUSE_SECONDS * BYTES_PER_SECOND]
  })
  mic.fed = 0
  mic.offset = 0
}

// What the pipe held while nobody recorded is not part of the next take.
function drain(fd) {
  const buf = Buffer.alloc(65536)
  try {
    while (readSync(fd, buf, 0, buf.length, null) > 0);
  } catch {
    // empty
  }
}

const home = makeHome()
const fifo = path.join(home, 'mic')
execFileSync('mkfifo', [fifo])
writeFileSync(path.join(home, '.asoundrc'),
  `pcm.quedramic { type file slave.pcm "null" file "/dev/null" infile "${fifo}" format "raw" }\n`)
const models = path.join(home, '.local/share/quedra/models')
mkdirSync(models, { recursive: true })
for (const name of MODELS) symlinkSync(fixture(name), path.join(models, `ggml-${name}.bin`))
const fd = openSync(fifo, constants.O_RDWR | constants.O_NONBLOCK)
const stopMicrophone = startMicrophone(fd)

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
    env: { TARVO_AUDIO_DEVICE: 'quedramic', QUEDRA_RECOGNITION_WITHOUT: without, QUEDRA_RECOGNITION_TRACE: traceFile },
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
  drain(fd)
  const before = traced().length
  beginTake(take)
  await post(app, 'ptt-press')
  const recorder = await waitFor(() => recorderWithFifo(home, fifo), { interval: 5, what: 'the recorder' })
  if (keepAs) {
    const file = readFileSync(`/proc/${recorder}/cmdline`, 'utf8').split('\0').filter(Boolean).pop()
    linkSync(file, keepAs)
  }
  await sleep(take.seconds * 1000)
  // Cold: the model is let go (another model "chosen"), so the
  // transcription loads it again after the release.
  const other = name === 'tiny' ? 'base' : 'tiny'
  if (mode === 'cold') await app.invoke('set_model_keep', { keep: 'off', model: other })
  const t0 = performance.timeOrigin + performance.now()
  await post(app, 'ptt-release')
  // The fixture says "hola mundo" once or more, whatever the speech.
  let ms
  do ms = (await clipboardChangeAfter(app, t0)) - t0
  while (!clipboard().startsWith('hola mundo'))
  if (mode === 'cold') await app.invoke('set_model_keep', { keep: 'off', model: name })
  await sleep(300)
  const recognitions = traced().slice(before)
  return { ms, recognitions }
}

/** `runs` dictations of `take` in `mode`; the warm ones' takes kept as take-N.wav when `keep`. */
async function measure(app, name, take, mode, runs, keep) {
  await useSettings(app.browser, { whisperModel: name, copyClipboard: true, autotype: false, showStatusTags: false,
    whisperLanguage: 'es', keepModel: 'off', whisperWindow: app.window })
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
  const run = spawnSync(cli, ['-m', fixture(name), '-f', wav, '-l', 'es', '-t', '2', '-bs', '1', '-bo', '1', '-ng',
    '-otxt', '-of', out], { encoding: 'utf8', stdio: ['ignore', 'ignore', 'pipe'] })
  const ms = Number(process.hrtime.bigint() - t0) / 1e6
  if (run.status !== 0) throw new Error(`whisper-cli failed:\n${run.stderr}`)
  const said = readFileSync(`${out}.txt`, 'utf8')
  if (!said.includes('hola mundo')) throw new Error(`whisper-cli said ${JSON.stringify(said)}`)
  const figure = (what) => Number(new RegExp(`${what} =\\s*([\\d.]+)`).exec(run.stderr)?.[1] ?? NaN)
  return { ms, recognition: figure('total time') - figure('load time'), passes: 1 + figure('fallbacks') }
}

const s = (ms) => (ms / 1000).toFixed(2)
const fmt = (v) => `${s(percentile(v, 50))} / ${s(percentile(v, 95))}`

try {
  console.log(`release → text on the clipboard, fixture models, 2 threads, window hidden, seconds, median / p95 over ${RUNS}`)
  console.log('model  take              cold          warm          at release    whisper-cli   cli w/o load  ' +
    'release/cli  parts  passes app/cli')
  await withApp({}, async (app) => {
    for (const name of MODELS) {
      for (const take of TAKES) {
        const cold = await measure(app, name, take, 'cold', RUNS, false)
        const warm = await measure(app, name, take, 'warm', RUNS, true)
        // whisper-cli on the warm dictations' own takes: the same audio, as
        // the app recorded it.
        const runs = []
        for (let i = 0; i < RUNS; i++) {
          const wav = path.join(home, `take-${i}.wav`)
          runs.push(cliRun(wav, name))
          rmSync(wav)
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
    for (const name of MODELS) {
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
  stopMicrophone()
  closeSync(fd)
  removeHome(home)
}
console.log('targets, warm: tiny ≤ 0.8 / 1.0 / 1.2 s and base ≤ 1.3 / 1.6 / 1.8 s for 3 s, 10 s and 25 s with pauses; ' +
  'at release ≤ 0.35 × whisper-cli')
