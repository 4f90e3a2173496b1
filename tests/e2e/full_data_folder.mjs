// Run by stored_settings.test.mjs inside a private mount namespace
// (unshare -m): the data home of HOME (argv[2]) is moved onto a tiny tmpfs
// that is then filled up, and the app starts on it; afterwards the space is
// freed and the app starts again. Prints one JSON line with what each start
// showed and stored. Root only (mount).
import { cpSync, mkdtempSync, openSync, rmSync, writeSync, closeSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { run, startApp, waitFor } from './harness.mjs'

const home = process.argv[2]
const share = path.join(home, '.local', 'share')

function must(cmd, args) {
  const r = run(cmd, args)
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr}`)
}

const tiny = mkdtempSync(path.join(os.tmpdir(), 'quedra-full-'))
must('mount', ['-t', 'tmpfs', '-o', 'size=4m', 'tmpfs', tiny])
cpSync(share, tiny, { recursive: true })
// Fill what is left, to the last block.
const filler = path.join(tiny, 'filler')
const fd = openSync(filler, 'w')
const block = Buffer.alloc(4096)
try {
  for (;;) writeSync(fd, block)
} catch {
  // ENOSPC: full
}
closeSync(fd)
must('mount', ['--bind', tiny, share])

/** What the window and the storage show, after typing into the prefix. */
async function oneStart() {
  const app = await startApp({ home })
  try {
    const { browser } = app
    const shown = await browser.execute(() => ({
      prefix: document.querySelector('#auto-prefix-input').value,
      notice: document.querySelector('.settings-problem')?.textContent.trim() ?? '',
    }))
    await browser.$('#auto-prefix-input').setValue('written on a full disk')
    // Longer than the page waits for a burst of changes before it writes.
    await new Promise((resolve) => setTimeout(resolve, 1000))
    const state = await app.invoke('storage.state')
    return { ...shown, available: state.value.available }
  } finally {
    await app.stop()
  }
}

const full = await oneStart()
rmSync(filler)
const app = await startApp({ home })
let freed
try {
  await waitFor(() => app.browser.execute(() => !!document.querySelector('#auto-prefix-input')), { what: 'the window' })
  freed = await app.browser.execute(() => ({
    prefix: document.querySelector('#auto-prefix-input').value,
    notice: document.querySelector('.settings-problem')?.textContent.trim() ?? '',
    stored: JSON.parse(localStorage.getItem('quedra.settings') ?? 'null'),
  }))
} finally {
  await app.stop()
}
console.log(JSON.stringify({ full, freed }))
