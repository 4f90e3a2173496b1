// The update and start-at-login flows against a fake native side: the bridge
// is replaced by an in-memory updater and start-at-login manager.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive, watch } from 'vue'

type Handler = (args: Record<string, unknown>) => unknown
type EventHandler = (event: { event: string; id: number; payload: unknown }) => void

const fake = vi.hoisted(() => ({
  commands: new Map<string, Handler>(),
  calls: [] as string[],
  listeners: new Map<string, Set<EventHandler>>(),
  emit(name: string, payload: unknown = null) {
    for (const h of fake.listeners.get(name) ?? []) h({ event: name, id: 1, payload })
  },
}))

vi.mock('../src/bridge', () => ({
  invoke: async (name: string, args: Record<string, unknown> = {}) => {
    fake.calls.push(name)
    const handler = fake.commands.get(name)
    if (!handler) throw `Command ${name} not found`
    return handler(args)
  },
  listen: async (name: string, handler: EventHandler) => {
    const set = fake.listeners.get(name) ?? new Set<EventHandler>()
    fake.listeners.set(name, set)
    set.add(handler)
    return () => set.delete(handler)
  },
}))

type Updates = typeof import('../src/updates')

// A fresh module per test: its state lives as long as the page.
async function load(): Promise<{ mod: Updates; toasts: [string, string | undefined][]; lines: string[] }> {
  vi.resetModules()
  const mod = await import('../src/updates')
  const toasts: [string, string | undefined][] = []
  mod.setUpdateToast((text, style) => toasts.push([text, style]))
  // Every status line shown, with the state at that moment.
  const lines: string[] = []
  watch(
    () => mod.updates.updateText,
    (text) => lines.push(`${mod.updates.updateState}: ${text}`),
    { flush: 'sync' },
  )
  return { mod, toasts, lines }
}

beforeEach(() => {
  fake.commands.clear()
  fake.listeners.clear()
  fake.calls.length = 0
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('a copy the system package manager keeps', () => {
  const kept = {
    package: 'quedra-desktop',
    message: 'Esta copia de Quedra la instaló el paquete quedra-desktop: …',
  }

  it('runs no automatic check at all', async () => {
    vi.useFakeTimers()
    fake.commands.set('updater.package', () => kept)
    fake.commands.set('updater.check', () => ({ packageManaged: true, ...kept }))
    fake.commands.set('autostart.is_enabled', () => true)
    const { mod, lines } = await load()

    expect(await mod.loadPackageState()).toBe(true)
    expect(mod.updates.packageManaged).toBe(true)
    mod.startUpdateFlows({ autoUpdate: true, autoLaunch: true })
    await vi.runAllTimersAsync()
    await mod.checkForUpdates(false)

    expect(fake.calls).not.toContain('updater.check')
    expect(lines).toEqual([])
  })

  it('a manual check marks it kept, downloads nothing and leaves no error', async () => {
    fake.commands.set('updater.check', () => ({ packageManaged: true, ...kept }))
    fake.commands.set('updater.download_and_install', () => {
      throw new Error('must not be called')
    })
    const { mod, toasts } = await load()

    await mod.checkForUpdates(true)
    expect(fake.calls).toEqual(['updater.check'])
    expect(mod.updates).toMatchObject({ packageManaged: true, updateState: 'idle', updateText: '' })
    expect(toasts).toEqual([])
  })

  it('a copy not kept, or a native side that cannot say, checks as usual', async () => {
    for (const answer of [() => null, () => Promise.reject('Command updater.package not found')]) {
      fake.commands.set('updater.package', answer)
      fake.commands.set('updater.check', () => null)
      const { mod } = await load()
      await mod.checkForUpdates(false)
      expect(mod.updates).toMatchObject({ packageManaged: false, updateState: 'uptodate' })
    }
  })
})

describe('checkForUpdates', () => {
  it('automatic check with no update: status lines only, 3 s after start', async () => {
    vi.useFakeTimers()
    fake.commands.set('updater.check', () => null)
    fake.commands.set('autostart.is_enabled', () => true)
    const { mod, toasts, lines } = await load()

    mod.startUpdateFlows({ autoUpdate: true, autoLaunch: true })
    await vi.advanceTimersByTimeAsync(2999)
    expect(fake.calls).not.toContain('updater.check')
    await vi.advanceTimersByTimeAsync(1)
    await vi.runAllTimersAsync()

    expect(lines).toEqual(['checking: Buscando…', 'uptodate: Estás en la última versión.'])
    expect(toasts).toEqual([])
  })

  it('manual check with no update: the button goes back and a toast says so', async () => {
    fake.commands.set('updater.check', () => null)
    const { mod, toasts } = await load()

    const run = mod.checkForUpdates(true)
    expect(mod.updates.updateState).toBe('checking')
    await run
    expect(mod.updates.updateState).toBe('uptodate')
    expect(toasts).toEqual([['✅ Quedra está actualizado.', 'ok']])
  })

  const failures = [
    {
      name: 'check fails',
      setup: () => fake.commands.set('updater.check', () => Promise.reject('sin red')),
      error: 'sin red',
    },
    {
      name: 'install fails',
      setup: () => {
        fake.commands.set('updater.check', () => ({ version: '1.2.3' }))
        fake.commands.set('updater.download_and_install', () => {
          fake.emit('update_download_started', { total: 10 })
          return Promise.reject('actualización rechazada: la firma no corresponde al archivo descargado')
        })
      },
      error: 'actualización rechazada: la firma no corresponde al archivo descargado',
    },
  ]
  for (const f of failures) {
    // An update the automatic check finds is only offered: its install is
    // always the user's request (below).
    for (const manual of f.name === 'install fails' ? [true] : [false, true]) {
      it(`${f.name} (${manual ? 'manual' : 'automatic'}): error line, console warning${manual ? ', error toast' : ', no toast'}`, async () => {
        f.setup()
        const { mod, toasts } = await load()
        await mod.checkForUpdates(manual)

        expect(mod.updates.updateState).toBe('error')
        expect(mod.updates.updateText).toBe(`Error: ${f.error}`)
        expect(console.warn).toHaveBeenCalledWith('[updater] check falló:', f.error)
        const errorToasts = toasts.filter(([, style]) => style === 'error')
        expect(errorToasts).toEqual(manual ? [[`❌ No se pudo comprobar updates: ${f.error}`, 'error']] : [])
      })
    }
  }

  it('update 1.2.3 found automatically: offered with its notes, nothing downloaded until "Instalar"', async () => {
    vi.useFakeTimers()
    const confirm = vi.fn()
    vi.stubGlobal('confirm', confirm)
    fake.commands.set('updater.check', () => ({
      version: '1.2.3',
      notes: 'Mejoras',
      pub_date: '2026-12-01T00:00:00Z',
      url: 'https://updates.example.test/q',
      signature: 'c2ln',
    }))
    fake.commands.set('updater.download_and_install', async () => {
      fake.emit('update_download_started', { total: 300 })
      fake.emit('update_download_progress', { downloaded: 300, total: 300 })
      fake.emit('update_download_finished')
      return null
    })
    fake.commands.set('autostart.is_enabled', () => true)
    fake.commands.set('autostart.enable', () => null)
    const { mod, toasts, lines } = await load()

    mod.startUpdateFlows({ autoUpdate: true, autoLaunch: true })
    await vi.runAllTimersAsync()
    await vi.advanceTimersByTimeAsync(60000)

    expect(lines).toEqual(['checking: Buscando…', 'available: Versión 1.2.3 disponible.'])
    expect(mod.updates.offer).toEqual({ version: '1.2.3', notes: 'Mejoras' })
    expect(fake.calls).not.toContain('updater.download_and_install')
    expect(toasts).toEqual([])
    expect(confirm).not.toHaveBeenCalled()

    await mod.installOfferedUpdate()
    expect(mod.updates.offer).toBeNull()
    expect(lines.slice(2)).toEqual([
      'downloading: Descargando 1.2.3…',
      'downloading: Actualización 1.2.3 instalada. Reinicia Quedra para aplicarla.',
    ])
    expect(toasts).toEqual([
      ['🆕 Nueva versión 1.2.3 — descargando…', 'ok'],
      ['✅ Actualización instalada. Reinicia para aplicarla.', 'ok'],
    ])
    // Pressing again (a stale button) installs nothing more.
    await mod.installOfferedUpdate()
    expect(fake.calls.filter((c) => c === 'updater.download_and_install')).toHaveLength(1)
    // A late start event from an earlier run changes nothing.
    fake.emit('update_download_started', { total: 1 })
    expect(mod.updates.updateText).toBe('Actualización 1.2.3 instalada. Reinicia Quedra para aplicarla.')
  })

  it('an offered update whose install fails: error line and error toast, since the user asked', async () => {
    fake.commands.set('updater.check', () => ({ version: '1.2.3' }))
    fake.commands.set('updater.download_and_install', () => Promise.reject('sin red'))
    const { mod, toasts } = await load()
    await mod.checkForUpdates(false)
    expect(mod.updates.offer).toEqual({ version: '1.2.3', notes: '' })
    await mod.installOfferedUpdate()
    expect(mod.updates.updateState).toBe('error')
    expect(mod.updates.updateText).toBe('Error: sin red')
    expect(toasts.filter(([, style]) => style === 'error')).toEqual([
      ['❌ No se pudo comprobar updates: sin red', 'error'],
    ])
  })

  it('the manual check is itself the confirmation: it installs at once and clears an offer', async () => {
    fake.commands.set('updater.check', () => ({ version: '1.2.3', notes: 'Mejoras' }))
    fake.commands.set('updater.download_and_install', () => null)
    const { mod } = await load()
    await mod.checkForUpdates(false)
    expect(fake.calls).not.toContain('updater.download_and_install')
    await mod.checkForUpdates(true)
    expect(fake.calls.filter((c) => c === 'updater.download_and_install')).toHaveLength(1)
    expect(mod.updates.offer).toBeNull()
    expect(mod.updates.updateText).toBe('Actualización 1.2.3 instalada. Reinicia Quedra para aplicarla.')
  })

  it('an automatic check while one started by hand runs joins it', async () => {
    vi.useFakeTimers()
    let answer: (value: null) => void = () => {}
    fake.commands.set('updater.check', () => new Promise((r) => (answer = r)))
    fake.commands.set('autostart.is_enabled', () => true)
    const { mod, toasts } = await load()

    mod.startUpdateFlows({ autoUpdate: true, autoLaunch: true })
    const manual = mod.checkForUpdates(true)
    await vi.advanceTimersByTimeAsync(3000)
    answer(null)
    await manual
    await vi.runAllTimersAsync()
    expect(fake.calls.filter((c) => c === 'updater.check')).toHaveLength(1)
    expect(toasts).toEqual([['✅ Quedra está actualizado.', 'ok']])
  })
})

describe('startUpdateFlows', () => {
  it('reads autoUpdate only at start', async () => {
    vi.useFakeTimers()
    fake.commands.set('updater.check', () => null)
    fake.commands.set('autostart.is_enabled', () => true)
    const { mod } = await load()

    const off = reactive({ autoUpdate: false, autoLaunch: true })
    mod.startUpdateFlows(off)
    off.autoUpdate = true // switching it on later starts nothing
    await vi.advanceTimersByTimeAsync(10_000)
    expect(fake.calls).not.toContain('updater.check')

    const on = reactive({ autoUpdate: true, autoLaunch: true })
    mod.startUpdateFlows(on)
    on.autoUpdate = false // nor does switching it off cancel the scheduled one
    await vi.advanceTimersByTimeAsync(3000)
    expect(fake.calls.filter((c) => c === 'updater.check')).toHaveLength(1)
  })

  it('brings start at login in line with autoLaunch', async () => {
    let enabled = false
    fake.commands.set('autostart.is_enabled', () => enabled)
    fake.commands.set('autostart.enable', () => {
      enabled = true
      return null
    })
    const { mod } = await load()
    mod.startUpdateFlows({ autoUpdate: false, autoLaunch: true })
    await vi.waitFor(() => expect(enabled).toBe(true))
  })

  it('follows every later change of autoLaunch, and stops following when stopped', async () => {
    let enabled = false
    fake.commands.set('autostart.is_enabled', () => enabled)
    fake.commands.set('autostart.enable', () => ((enabled = true), null))
    fake.commands.set('autostart.disable', () => ((enabled = false), null))
    const { mod } = await load()
    const settings = reactive({ autoUpdate: false, autoLaunch: true })
    const stop = mod.startUpdateFlows(settings)
    await vi.waitFor(() => expect(enabled).toBe(true))
    settings.autoLaunch = false
    await vi.waitFor(() => expect(enabled).toBe(false))
    settings.autoLaunch = true
    await vi.waitFor(() => expect(enabled).toBe(true))
    expect(fake.calls).toEqual([
      'autostart.is_enabled',
      'autostart.enable',
      'autostart.is_enabled',
      'autostart.disable',
      'autostart.is_enabled',
      'autostart.enable',
    ])
    stop()
    settings.autoLaunch = false
    await vi.waitFor(() => Promise.resolve())
    await new Promise((r) => setTimeout(r, 10))
    expect(enabled).toBe(true)
  })

  it('a failing start-at-login manager leaves the setting as it is', async () => {
    const unhandled = vi.fn()
    process.on('unhandledRejection', unhandled)
    fake.commands.set('autostart.is_enabled', () => Promise.reject('no autostart dir'))
    const { mod } = await load()
    const settings = reactive({ autoUpdate: false, autoLaunch: true })
    mod.startUpdateFlows(settings)
    settings.autoLaunch = false
    await new Promise((r) => setTimeout(r, 10))
    process.off('unhandledRejection', unhandled)
    expect(unhandled).not.toHaveBeenCalled()
    expect(settings.autoLaunch).toBe(false)
  })
})

describe('syncAutostart', () => {
  const cases = [
    { wanted: true, enabled: false, calls: ['autostart.is_enabled', 'autostart.enable'] },
    { wanted: true, enabled: true, calls: ['autostart.is_enabled', 'autostart.enable'] },
    { wanted: false, enabled: true, calls: ['autostart.is_enabled', 'autostart.disable'] },
    { wanted: false, enabled: false, calls: ['autostart.is_enabled'] },
  ]
  for (const c of cases) {
    it(`wanted ${c.wanted}, enabled ${c.enabled}: ${c.calls.slice(1).join() || 'nothing to do'}`, async () => {
      fake.commands.set('autostart.is_enabled', () => c.enabled)
      fake.commands.set('autostart.enable', () => null)
      fake.commands.set('autostart.disable', () => null)
      const { mod } = await load()
      await mod.syncAutostart(c.wanted)
      expect(fake.calls).toEqual(c.calls)
    })
  }

  it('ignores failures of every call', async () => {
    const { mod, toasts } = await load()
    fake.commands.set('autostart.is_enabled', () => Promise.reject('no HOME'))
    await expect(mod.syncAutostart(true)).resolves.toBeUndefined()
    fake.commands.set('autostart.is_enabled', () => false)
    fake.commands.set('autostart.enable', () => Promise.reject('disco lleno'))
    await expect(mod.syncAutostart(true)).resolves.toBeUndefined()
    expect(toasts).toEqual([])
    expect(mod.updates.updateText).toBe('')
  })

  it('quick changes end in the state of the last one', async () => {
    let enabled = false
    // The system answers slowly, so a second run could read a stale state.
    const slow = <T>(value: () => T) => new Promise<T>((r) => setTimeout(() => r(value()), 5))
    fake.commands.set('autostart.is_enabled', () => slow(() => enabled))
    fake.commands.set('autostart.enable', () => slow(() => ((enabled = true), null)))
    fake.commands.set('autostart.disable', () => slow(() => ((enabled = false), null)))
    const { mod } = await load()
    vi.useFakeTimers()

    void mod.syncAutostart(true)
    void mod.syncAutostart(false)
    await vi.runAllTimersAsync()
    expect(enabled).toBe(false)
  })
})

describe('the interface language', () => {
  const cases = [
    {
      name: 'an installed update',
      check: () => ({ version: '1.2.3' }),
      texts: {
        it: 'Aggiornamento 1.2.3 installato. Riavvia Quedra per applicarlo.',
        en: 'Update 1.2.3 installed. Restart Quedra to apply it.',
        es: 'Actualización 1.2.3 instalada. Reinicia Quedra para aplicarla.',
      },
      toast: '✅ Aggiornamento installato. Riavvia per applicarlo.',
    },
    {
      name: 'no newer version',
      check: () => null,
      texts: { it: 'Hai l’ultima versione.', en: 'You have the latest version.', es: 'Estás en la última versión.' },
      toast: '✅ Quedra è aggiornato.',
    },
    {
      name: 'a failed check',
      check: () => Promise.reject('sin red'),
      texts: { it: 'Errore: sin red', en: 'Error: sin red', es: 'Error: sin red' },
      toast: '❌ Impossibile controllare gli aggiornamenti: sin red',
    },
  ]
  it.each(cases)('$name: the status line and the toast in the language of the moment; the line follows a switch', async ({ check, texts, toast }) => {
    fake.commands.set('updater.check', check)
    fake.commands.set('updater.download_and_install', () => null)
    const { mod, toasts } = await load()
    const { createPageI18n, setLocale, setPageTexts } = await import('../src/i18n')
    const i18n = createPageI18n('it')
    setPageTexts(i18n)
    await mod.checkForUpdates(true)
    expect(mod.updates.updateText).toBe(texts.it)
    expect(toasts.at(-1)?.[0]).toBe(toast)
    setLocale(i18n.global, 'en')
    expect(mod.updates.updateText).toBe(texts.en)
    setLocale(i18n.global, 'es')
    expect(mod.updates.updateText).toBe(texts.es)
  })
})
