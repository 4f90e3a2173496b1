// Start to page loaded, and the memory and CPU use of all of the app's
// processes once idle with the window shown. Prints figures; asserts nothing.
// Run inside scripts/test-desktop with QUEDRA_BIN set (bench/run does both).
//
// Without WebDriver the app is started as a user starts it, and "page loaded"
// is when the page's first command reaches the app: the page lists the
// history as it starts, which opens the history file (seen with inotify by
// bench/first_open.py). Under WebDriver the page's own load event is read as
// well, which shows how far apart the two are. Memory and idle CPU are taken
// without WebDriver.
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs'
import { execFileSync, spawn } from 'node:child_process'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { BIN, makeHome, removeHome, startApp } from '../tests/e2e/harness.mjs'

const runs = Number(process.env.QUEDRA_BENCH_RUNS ?? 7)
const ticks = 100 // USER_HZ on Linux
const bootEpochMs = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]) * 1000
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function startEpochMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
  return bootEpochMs + (Number(fields[19]) / ticks) * 1000
}

function descendants(pid) {
  let out = []
  try {
    out = execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean)
  } catch { /* none */ }
  return out.flatMap((c) => [Number(c), ...descendants(c)])
}

function memory(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
  const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)[1])
  return { rss: kb('Rss'), pss: kb('Pss') }
}

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
  return Number(fields[11]) + Number(fields[12]) // utime + stime
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const spread = (xs) => `median of ${xs.length}: ${median(xs).toFixed(0)} ms ` +
  `(min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`

/** A fresh home with an empty history file, and a watch on that file. */
async function homeWithWatchedHistory() {
  const home = makeHome()
  const dir = path.join(home, '.local/share/io.github.quedra.Desktop')
  mkdirSync(dir, { recursive: true })
  const file = path.join(dir, 'history.json')
  writeFileSync(file, '[]')
  const watcher = spawn('python3', [path.resolve('bench/first_open.py'), file], { stdio: ['ignore', 'pipe', 'inherit'] })
  const lines = createInterface({ input: watcher.stdout })[Symbol.asyncIterator]()
  if ((await lines.next()).value !== 'watching') throw new Error('first_open.py did not start')
  const opened = lines.next().then(({ value }) => Number(value))
  return { home, opened, watcher }
}

async function idleFigures(pid) {
  await sleep(5000) // the start-up system check and its probes end
  const pids = [pid, ...descendants(pid)]
  const mem = pids.map((p) => ({ name: readFileSync(`/proc/${p}/comm`, 'utf8').trim(), ...memory(p) }))
  const before = pids.map(cpuTicks)
  await sleep(20000)
  const after = pids.map(cpuTicks)
  const idleCpu = after.reduce((a, t, i) => a + t - before[i], 0) / ticks / 20 * 100
  return { mem, idleCpu }
}

async function withoutWebDriver() {
  const loads = []
  let idle
  for (let i = 0; i < runs; i++) {
    const { home, opened, watcher } = await homeWithWatchedHistory()
    const app = spawn(BIN, [], { env: { ...process.env, HOME: home }, stdio: 'ignore' })
    const started = startEpochMs(app.pid)
    loads.push((await opened) - started)
    if (i === runs - 1) idle = await idleFigures(app.pid)
    const family = descendants(app.pid)
    app.kill('SIGTERM')
    await new Promise((r) => (app.exitCode !== null ? r() : app.once('exit', r)))
    for (const p of family) try { process.kill(p, 'SIGKILL') } catch { /* gone with the app */ }
    watcher.kill()
    removeHome(home)
  }
  return { loads, ...idle }
}

async function underWebDriver() {
  const loads = []
  const firstCommands = []
  for (let i = 0; i < runs; i++) {
    const { home, opened, watcher } = await homeWithWatchedHistory()
    const app = await startApp({ home })
    const pid = Number(execFileSync('pgrep', ['-n', '-x', 'quedra-desktop'], { encoding: 'utf8' }).trim())
    const loadedEpoch = await app.browser.execute(() =>
      performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventEnd)
    loads.push(loadedEpoch - startEpochMs(pid))
    firstCommands.push((await opened) - startEpochMs(pid))
    await app.stop()
    watcher.kill()
    removeHome(home)
  }
  return { loads, firstCommands }
}

const direct = await withoutWebDriver()
console.log(`startup without WebDriver: start to the page's first command, ${spread(direct.loads)} (target < 1200 ms)`)
const driven = await underWebDriver()
console.log(`startup under WebDriver:   start to the page's load event,    ${spread(driven.loads)}`)
console.log(`                           start to the page's first command, ${spread(driven.firstCommands)}`)
console.log('idle with the window shown, without WebDriver:')
for (const m of direct.mem) console.log(`  ${m.name.padEnd(22)} RSS ${(m.rss / 1024).toFixed(1)} MB  PSS ${(m.pss / 1024).toFixed(1)} MB`)
const total = direct.mem.reduce((a, m) => ({ rss: a.rss + m.rss, pss: a.pss + m.pss }), { rss: 0, pss: 0 })
console.log(`  all processes:         RSS ${(total.rss / 1024).toFixed(1)} MB  PSS ${(total.pss / 1024).toFixed(1)} MB (target < 200 MB PSS)`)
console.log(`  CPU of all processes:  ${direct.idleCpu.toFixed(2)} % of a core over 20 s (target < 1 %)`)
