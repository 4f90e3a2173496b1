// Start at login, end to end: the real app with its settings page keeps the
// XDG autostart entry in line with the autoLaunch setting.
import assert from 'node:assert/strict'
import { existsSync, readFileSync, realpathSync, rmSync } from 'node:fs'
import path from 'node:path'
import { after, describe, it } from 'node:test'
import { BIN, makeHome, removeHome, startApp, waitFor } from './harness.mjs'

const entryLines = (exe) => [
  '[Desktop Entry]',
  'Type=Application',
  'Version=1.0',
  'Name=Quedra',
  'Comment=Quedrastartup script',
  `Exec=${exe} `,
  'StartupNotify=false',
  'Terminal=false',
]

// The check box bound to autoLaunch: the first one of the system section.
async function clickAutoLaunch(app) {
  const box = await app.browser.$('[data-section="system"] input[type="checkbox"]')
  await box.click()
}

describe('start at login', () => {
  const home = makeHome()
  const entry = path.join(home, '.config', 'autostart', 'Quedra.desktop')
  let app
  after(async () => {
    await app?.stop()
    removeHome(home)
  })

  it('follows autoLaunch: created at start, removed when off, created again after removal', async () => {
    app = await startApp({ home })
    // The page stores its settings at start; the box is driven from there.
    await waitFor(() => app.browser.execute(() => localStorage.getItem('quedra.settings') !== null),
      { what: 'the stored settings' })
    // autoLaunch is on by default: the first start registers the app.
    await waitFor(() => existsSync(entry), { what: 'the autostart entry' })
    const text = readFileSync(entry, 'utf8')
    assert.deepEqual(text.split('\n'), [...entryLines(realpathSync(BIN)), ''])

    await clickAutoLaunch(app)
    await waitFor(() => !existsSync(entry), { what: 'the entry to go' })
    await clickAutoLaunch(app)
    await waitFor(() => existsSync(entry), { what: 'the entry to come back' })
    // The second change of a burst is written once the burst is over.
    await waitFor(() => app.browser.execute(() => JSON.parse(localStorage.getItem('quedra.settings')).autoLaunch),
      { what: 'autoLaunch stored on' })

    // Removed from outside while autoLaunch stays on: the next start restores it.
    await app.stop()
    app = undefined
    rmSync(entry)
    app = await startApp({ home })
    await waitFor(() => existsSync(entry), { what: 'the entry after restart' })
    assert.deepEqual(readFileSync(entry, 'utf8').split('\n'), [...entryLines(realpathSync(BIN)), ''])
  })
})
