// The paste on a GNOME or KDE Wayland session, in the real app: the test
// desktop's weston offers no virtual keyboard (wtype fails there, as on
// GNOME and KDE), so the chord goes through the RemoteDesktop portal.
//
// No desktop portal can run here: tests/portal/test_portal.py owns the
// portal's name on the test desktop's bus, plays the permission dialog,
// hands out restore tokens and logs every key it was sent.
import assert from 'node:assert/strict'
import { existsSync, statSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { makeHome, removeHome, startApp, startPortal } from './harness.mjs'

const WAYLAND = process.env.QUEDRA_TEST_WAYLAND_DISPLAY
const CTRL_V = [[29, 1], [47, 1], [47, 0], [29, 0]]
const CTRL_SHIFT_V = [[29, 1], [42, 1], [47, 1], [47, 0], [42, 0], [29, 0]]

describe('the paste through the RemoteDesktop portal', { skip: !WAYLAND && 'no weston' }, () => {
  let portal
  let home
  before(async () => {
    portal = await startPortal(['--remote-desktop', '--restore-token', 'grant'])
    home = makeHome()
  })
  after(async () => {
    await portal?.stop()
    removeHome(home ?? '')
  })

  const keys = () => portal.calls('RemoteDesktop.NotifyKeyboardKeycode').map((c) => [c.keycode, c.state])
  const tokenFile = () => path.join(home, '.local', 'share', 'io.github.quedra.Desktop', 'remote-desktop-token')
  // The window stays on the X server, as an XWayland window's does.
  const start = () => startApp({ home, env: { WAYLAND_DISPLAY: WAYLAND, GDK_BACKEND: 'x11' } })

  it('asks once, pastes every chord in one session, and needs no dialog at the next start', async () => {
    let app = await start()
    try {
      const check = await app.invoke('system_check', { model: 'tiny', autoLaunch: true })
      assert.equal(check.ok, true, check.error)
      const delivery = check.value.rows.find((r) => r.check === 'delivery')
      assert.equal(delivery.findings[0].code, 'delivery_paste')
      assert.equal(delivery.findings[0].values.injector, 'portal RemoteDesktop')

      assert.deepEqual(await app.invoke('paste_at_cursor', { text: 'hola', keepInClipboard: true }),
        { ok: true, value: 'paste:remote_desktop_ctrl_v' })
      assert.deepEqual(
        await app.invoke('paste_at_cursor', { text: 'adiós', keepInClipboard: true, pasteShortcut: 'ctrl_shift_v' }),
        { ok: true, value: 'paste:remote_desktop_ctrl_shift_v' })
      assert.deepEqual(keys(), [...CTRL_V, ...CTRL_SHIFT_V])
      assert.equal(portal.calls('RemoteDesktop.CreateSession').length, 1)
      assert.deepEqual(portal.calls('RemoteDesktop.Start').map((c) => c.dialog), [true])
      assert.equal(portal.calls('Register')[0].app_id, 'io.github.quedra.Desktop')
      // The grant is the user's alone.
      assert.ok(existsSync(tokenFile()), 'the restore token is kept')
      assert.equal(statSync(tokenFile()).mode & 0o777, 0o600)
    } finally {
      await app.stop()
    }

    app = await start()
    try {
      assert.deepEqual(await app.invoke('paste_at_cursor', { text: 'otra vez', keepInClipboard: true }),
        { ok: true, value: 'paste:remote_desktop_ctrl_v' })
      const selects = portal.calls('RemoteDesktop.SelectDevices')
      assert.equal(selects.length, 2)
      assert.equal(selects[1].restore_token, true)
      assert.deepEqual(portal.calls('RemoteDesktop.Start').map((c) => c.dialog), [true, false])
      assert.deepEqual(keys().slice(-4), CTRL_V)
    } finally {
      await app.stop()
    }
  })
})
