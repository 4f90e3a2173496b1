// Release to text in the real app: from the push-to-talk release reaching the
// page to the dictated text on the X clipboard (copy on, auto-paste off): the
// moment the app takes the clipboard, reported by XFixes through
// bench/clipboard_watch.py, with its text read back with xclip. The microphone is a FIFO fed with whisper.cpp's
// speech sample in real time through an ALSA file PCM (no sound card here);
// key events enter through the page bridge's event path (no /dev/uinput).
// The models are fixtures with the tiny and the base architecture (real
// weights cannot be downloaded here), run with 2 threads.
//
// For each take length, with the window shown and hidden:
//   cold     the model freed just before the release: the transcription loads it
//   preload  nothing held at key-down: the model loads while the user speaks
//   warm     the model held from the dictation before
// and, for comparison, whisper-cli's own time on the very takes the app
// recognised warm, with the same model and threads. QUEDRA_BENCH_RUNS (default 10) dictations per cell;
// QUEDRA_BENCH_TAKES (default "3,10") the take lengths in seconds;
// QUEDRA_BENCH_MODELS (default "tiny,base") the architectures.
import { constants, openSync, closeSync, readSync, writeSync, readFileSync,
  writeFileSync, mkdirSync, symlinkSync, linkSync, rmSync } from 'node:fs'
import { execFileSync, spawn } from 'node:child_process'
import { createInterface } from 'node:readline'
import path from 'node:path'
import { makeHome, recorderWithFifo, removeHome, startApp, useSettings, waitFor } from '../tests/e2e/harness.mjs'

const RUNS = Number(process.env.QUEDRA_BENCH_RUNS ?? 10)
const TAKES = (process.env.QUEDRA_BENCH_TAKES ?? '3,10').split(',').map(Number)
const MODELS = (process.env.QUEDRA_BENCH_MODELS ?? 'tiny,base').split(',')
const buildDir = process.env.QUEDRA_BUILD_DIR
const fixture = (name) => path.join(buildDir, `fixtures/ggml-${name}-hola-mundo.bin`)
const cli = path.join(buildDir, 'bin/whisper-cli')
const jfk = path.resolve('third_party/node_modules/nodejs-whisper/cpp/whisper.cpp/bindings/go/samples/jfk.wav')
const BEFORE = 'nothing dictated yet'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]
}

function clipboard() {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 2000 })
  } catch {
    return ''
  }
}

// The speech sample's samples (16 kHz mono S16_LE after its "data" chunk
// header), looped, written in real time (32 kB/s).
const jfkBytes = readFileSync(jfk)
const speech = jfkBytes.subarray(jfkBytes.indexOf('data') + 8)
function startMicrophone(fd) {
  let offset = 0
  let last = process.hrtime.bigint()
  const timer = setInterval(() => {
    const now = process.hrtime.bigint()
    let due = Number(((now - last) * 32000n) / 1_000_000_000n) & ~1
    last = now
    while (due > 0) {
      const n = Math.min(due, speech.length - offset)
      try {
        writeSync(fd, speech, offset, n)
      } catch {
        break // nobody reads and the pipe is full: the sound is dropped
      }
      offset = (offset + n) % speech.length
      due -= n
    }
  }, 10)
  return () => clearInterval(timer)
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
const app = await startApp({ home, env: { TARVO_AUDIO_DEVICE: 'quedramic' } })
// Every time a program takes the X clipboard, in wall-clock ms.
const watcher = spawn('python3', [path.resolve('bench/clipboard_watch.py')], { stdio: ['ignore', 'pipe', 'inherit'] })
const changes = []
let wake = () => {}
const watching = new Promise((resolve) => {
  createInterface({ input: watcher.stdout }).on('line', (line) => {
    if (line === 'watching') return resolve()
    changes.push(Number(line))
    wake()
  })
})
await watching

/** The first change of the clipboard's owner after `t` (ms since the epoch). */
async function clipboardChangeAfter(t) {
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

const post = (event) =>
  app.browser.execute((name) => window.postMessage({ quedra: 'event', event: name, payload: null }, '*'), event)

/**
 * One dictation of `seconds`; answers release → text on the clipboard in ms.
 * With `keepAs`, the take itself is kept under that name: a hard link made
 * while arecord writes it outlives the app's deleting it.
 */
async function dictate(seconds, mode, name, keepAs) {
  await app.invoke('clipboard.write_text', { text: BEFORE })
  drain(fd)
  await post('ptt-press')
  const recorder = await waitFor(() => recorderWithFifo(home, fifo), { interval: 5, what: 'the recorder' })
  if (keepAs) {
    const take = readFileSync(`/proc/${recorder}/cmdline`, 'utf8').split('\0').filter(Boolean).pop()
    linkSync(take, keepAs)
  }
  await sleep(seconds * 1000)
  // Cold: the preload's model is let go (another model "chosen"), so the
  // transcription loads it again after the release.
  const other = name === 'tiny' ? 'base' : 'tiny'
  if (mode === 'cold') await app.invoke('set_model_keep', { keep: 'off', model: other })
  const t0 = performance.timeOrigin + performance.now()
  await post('ptt-release')
  // The fixture says "hola mundo" once or more, whatever the speech.
  let ms
  do ms = (await clipboardChangeAfter(t0)) - t0
  while (!clipboard().startsWith('hola mundo'))
  if (mode === 'cold') await app.invoke('set_model_keep', { keep: 'off', model: name })
  await sleep(300)
  return ms
}

/** whisper-cli's own time on `wav`, the very take the app recognised, 2 threads. */
function cliSeconds(wav, name) {
  // The text goes to a file: with "-of -" whisper-cli opens /dev/stdout,
  // which fails when the standard output is a socket, as Node's pipes are.
  const out = path.join(home, 'cli-out')
  const t0 = process.hrtime.bigint()
  execFileSync(cli, ['-m', fixture(name), '-f', wav, '-l', 'es', '-t', '2', '-bs', '1', '-bo', '1', '-ng',
    '-nfa', '--no-prints', '-otxt', '-of', out], { stdio: 'ignore' })
  const ms = Number(process.hrtime.bigint() - t0) / 1e6
  const said = readFileSync(`${out}.txt`, 'utf8')
  if (!said.includes('hola mundo')) throw new Error(`whisper-cli said ${JSON.stringify(said)}`)
  return ms
}

// Each row is printed as soon as it is measured.
const fmt = (v) => `${(percentile(v, 50) / 1000).toFixed(2)} / ${(percentile(v, 95) / 1000).toFixed(2)}`
console.log(`release → text on the clipboard, fixture models, 2 threads, median / p95 over ${RUNS} (s)`)
console.log('model  window  take  cold          preload       warm          whisper-cli alone')
function printRow(r) {
  console.log(`${r.name.padEnd(5)}  ${r.shown ? 'shown ' : 'hidden'}  ${String(r.seconds).padStart(3)} s ` +
    `${fmt(r.cold).padEnd(13)} ${fmt(r.preload).padEnd(13)} ${fmt(r.warm).padEnd(13)} ${fmt(r.cli)}`)
}

try {
  // The window is hidden once, for the second half (there is no command to
  // show it again).
  for (const shown of [true, false]) {
    if (!shown) await app.invoke('window.hide')
    for (const name of MODELS) {
      await useSettings(app.browser, { whisperModel: name, copyClipboard: true, autotype: false, showStatusTags: false,
        whisperLanguage: 'es', keepModel: 'off' })
      for (const seconds of TAKES) {
        const cell = { name, shown, seconds }
        for (const mode of ['cold', 'preload', 'warm']) {
          await app.invoke('set_model_keep', { keep: mode === 'warm' ? 'always' : 'off', model: name })
          if (mode === 'warm') await dictate(seconds, 'warm', name) // loads it
          const times = []
          for (let i = 0; i < RUNS; i++) {
            times.push(await dictate(seconds, mode, name, mode === 'warm' ? path.join(home, `take-${i}.wav`) : undefined))
          }
          cell[mode] = times
        }
        // whisper-cli on the warm dictations' own takes: a take of the same
        // length can still make the decoder work harder (fallbacks), so only
        // the same audio compares.
        const cliTimes = []
        for (let i = 0; i < RUNS; i++) {
          const take = path.join(home, `take-${i}.wav`)
          cliTimes.push(cliSeconds(take, name))
          rmSync(take)
        }
        cell.cli = cliTimes
        printRow(cell)
      }
    }
  }
} finally {
  watcher.kill()
  await app.stop()
  stopMicrophone()
  closeSync(fd)
  removeHome(home)
}
console.log('targets: warm and preload ≤ whisper-cli + 0.15 s')
