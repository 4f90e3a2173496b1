// Start to page loaded, and the memory and CPU use of all of the app's
// processes once idle with the window shown. Prints figures; asserts nothing. Run inside scripts/test-desktop with
// QUEDRA_BIN set (bench/run does both).
import { readFileSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { startApp, removeHome } from '../tests/e2e/harness.mjs'

const runs = Number(process.env.QUEDRA_BENCH_RUNS ?? 7)
const ticks = 100 // USER_HZ on Linux
const bootEpochMs = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]) * 1000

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

async function measure(env) {
  const loads = []
  let mem
  let idleCpu
  for (let i = 0; i < runs; i++) {
    const app = await startApp({ env })
    const pid = Number(execFileSync('pgrep', ['-n', '-x', 'quedra-desktop'], { encoding: 'utf8' }).trim())
    const loadedEpoch = await app.browser.execute(() =>
      performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventEnd)
    loads.push(loadedEpoch - startEpochMs(pid))
    if (i === runs - 1) {
      await new Promise((r) => setTimeout(r, 5000)) // idle
      const pids = [pid, ...descendants(pid)]
      mem = pids.map((p) => ({ pid: p, name: readFileSync(`/proc/${p}/comm`, 'utf8').trim(), ...memory(p) }))
      const before = pids.map(cpuTicks)
      await new Promise((r) => setTimeout(r, 10000))
      const after = pids.map(cpuTicks)
      idleCpu = after.reduce((a, t, i) => a + t - before[i], 0) / ticks / 10 * 100
    }
    await app.stop()
    removeHome(app.home)
  }
  return { loads, mem, idleCpu }
}

for (const [label, env] of [['default', {}], ['WEBKIT_DISABLE_COMPOSITING_MODE=1', { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }]]) {
  const { loads, mem, idleCpu } = await measure(env)
  console.log(`startup (${label}): start to page loaded, median of ${runs}: ${median(loads).toFixed(0)} ms ` +
    `(min ${Math.min(...loads).toFixed(0)}, max ${Math.max(...loads).toFixed(0)})`)
  for (const m of mem) console.log(`  ${m.name.padEnd(22)} RSS ${(m.rss / 1024).toFixed(1)} MB  PSS ${(m.pss / 1024).toFixed(1)} MB`)
  const total = mem.reduce((a, m) => ({ rss: a.rss + m.rss, pss: a.pss + m.pss }), { rss: 0, pss: 0 })
  console.log(`  all processes, idle:   RSS ${(total.rss / 1024).toFixed(1)} MB  PSS ${(total.pss / 1024).toFixed(1)} MB`)
  console.log(`  all processes, idle with the window shown: ${idleCpu.toFixed(1)} % of a core over 10 s (target < 1 %)`)
}
