// Key-down to capture: from the push-to-talk key-down event reaching the page
// to arecord running with the capture device open, over 20 presses. The
// device is a FIFO microphone through an ALSA file PCM (no sound card here);
// "open" is seen in /proc as arecord holding the FIFO. Key events enter
// through the page bridge's event path, where the key listener's arrive (no
// /dev/uinput here), so the figure includes the bridge hop but not evdev.
import { constants, openSync, closeSync, writeFileSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { makeHome, recorderWithFifo, removeHome, startApp } from '../tests/e2e/harness.mjs'

const PRESSES = 20


function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]
}

const home = makeHome()
const fifo = path.join(home, 'mic')
execFileSync('mkfifo', [fifo])
writeFileSync(path.join(home, '.asoundrc'),
  `pcm.quedramic { type file slave.pcm "null" file "/dev/null" infile "${fifo}" format "raw" }\n`)
const fd = openSync(fifo, constants.O_RDWR | constants.O_NONBLOCK)
const app = await startApp({ home, env: { TARVO_AUDIO_DEVICE: 'quedramic' } })
const post = (event) =>
  app.browser.execute((name) => {
    window.postMessage({ quedra: 'event', event: name, payload: null }, '*')
    return performance.now()
  }, event)
const times = []
try {
  for (let i = 0; i < PRESSES; i++) {
    const t0 = process.hrtime.bigint()
    await post('ptt-press')
    while (recorderWithFifo(home, fifo) === null) {
      if (process.hrtime.bigint() - t0 > 10_000_000_000n) throw new Error('no capture within 10 s')
    }
    times.push(Number(process.hrtime.bigint() - t0) / 1e6)
    await new Promise((r) => setTimeout(r, 300))
    await post('ptt-release')
    while (recorderWithFifo(home, fifo) !== null) await new Promise((r) => setTimeout(r, 5))
    await new Promise((r) => setTimeout(r, 200))
  }
} finally {
  await app.stop()
  closeSync(fd)
  removeHome(home)
}
times.sort((a, b) => a - b)
console.log(`key-down to capture over ${PRESSES} presses: median ${percentile(times, 50).toFixed(1)} ms, ` +
  `p95 ${percentile(times, 95).toFixed(1)} ms (before: 150 ms hold check, then spawn and device open)`)
