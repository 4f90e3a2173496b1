// The window with a long list of replacement rules (QUEDRA_BENCH_RULES,
// 10 000 by default): start to the page's first command, and the time a
// keystroke takes in a rule's field and in the prefix field, from the key to
// the frame that shows it. Prints figures; asserts nothing. Run inside
// scripts/test-desktop with QUEDRA_BIN set (bench/run does both).
//
// The start is timed without WebDriver, as startup.mjs does (the page lists
// the history as it starts, which opens the history file: bench/first_open.py);
// the rules are stored through one WebDriver session first. Keystrokes are
// timed in the page under WebDriver, with the window shown.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { spawn } from 'node:child_process'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { BIN, keystrokeTimes, makeHome, removeHome, startApp, useSettings, waitFor } from '../tests/e2e/harness.mjs'

const RULES = Number(process.env.QUEDRA_BENCH_RULES ?? 10000)
const RUNS = Number(process.env.QUEDRA_BENCH_RUNS ?? 5)
const KEYS = 30
const ticks = 100 // USER_HZ on Linux
const bootEpochMs = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]) * 1000

function startEpochMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
  return bootEpochMs + (Number(fields[19]) / ticks) * 1000
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const spread = (xs) => `median ${median(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}, ${xs.length} runs)`

// Rules as a user's list grows: one to three words, many sharing their first.
const rules = Array.from({ length: RULES }, (_, i) => ({
  heard: ['regla' + i, 'de' + (i % 50), 'prueba' + (i % 7)].slice(0, 1 + (i % 3)).join(' '),
  written: 'Escrito número ' + i,
}))

const home = makeHome()
const dataDir = path.join(home, '.local/share/io.github.quedra.Desktop')
mkdirSync(dataDir, { recursive: true })
const historyFile = path.join(dataDir, 'history.json')

async function firstCommandMs() {
  writeFileSync(historyFile, '[]')
  const watcher = spawn('python3', [path.resolve('bench/first_open.py'), historyFile], { stdio: ['ignore', 'pipe', 'inherit'] })
  const lines = createInterface({ input: watcher.stdout })[Symbol.asyncIterator]()
  if ((await lines.next()).value !== 'watching') throw new Error('first_open.py did not start')
  const opened = lines.next().then(({ value }) => Number(value))
  const app = spawn(BIN, [], { env: { ...process.env, HOME: home }, stdio: 'ignore' })
  const started = startEpochMs(app.pid)
  const ms = (await opened) - started
  app.kill('SIGTERM')
  await new Promise((r) => (app.exitCode !== null ? r() : app.once('exit', r)))
  watcher.kill()
  // WebKit's helpers end a moment after the app.
  await new Promise((r) => setTimeout(r, 1500))
  return ms
}

try {
  const app = await startApp({ home })
  let keyTimes
  try {
    await useSettings(app.browser, { replacements: rules })
    const stored = await app.browser.execute(() => JSON.parse(localStorage.getItem('quedra.settings')).replacements.length)
    if (stored !== RULES) throw new Error(`stored ${stored} rules, not ${RULES}`)
    const bytes = await app.browser.execute(() => localStorage.getItem('quedra.settings').length)
    const rows = await app.browser.execute(() => document.querySelectorAll('.rule-row').length)
    keyTimes = {
      rule: await keystrokeTimes(app.browser, '.rule-row .rule-heard', KEYS),
      prefix: await keystrokeTimes(app.browser, '#auto-prefix-input', KEYS),
    }
    // The burst is written once it is over.
    await waitFor(() => app.browser.execute(() => JSON.parse(localStorage.getItem('quedra.settings')).autoPrefix.length > 0),
      { what: 'the record written' })
    console.log(`${RULES} replacement rules, a record of ${(bytes / 1e6).toFixed(2)} M characters, ${rows} rows drawn`)
  } finally {
    await app.stop()
  }
  const starts = []
  for (let i = 0; i < RUNS; i++) starts.push(await firstCommandMs())
  console.log(`start to the page's first command:    ${spread(starts)} (target < 1500 ms)`)
  console.log(`a keystroke in a rule's field:        ${spread(keyTimes.rule)} (target < 50 ms)`)
  console.log(`a keystroke in the prefix field:      ${spread(keyTimes.prefix)} (target < 50 ms)`)
} finally {
  removeHome(home)
}
