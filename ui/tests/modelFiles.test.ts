// The models managed from the window: the list of downloaded models with
// their sizes and the total, deleting one after a confirmation, downloading
// one ahead of its first dictation, a file that failed its check offered
// again, over the fake native side.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { reactive } from 'vue'
import ModelSection from '../src/components/ModelSection.vue'
import { createPageI18n, setPageTexts } from '../src/i18n'
import { createModelFiles, deleteErrorText, type ModelFiles } from '../src/modelFiles'
import { forgetModels, modelList, refreshModels } from '../src/models'
import { DEFAULT_SETTINGS, type Settings } from '../src/settings'
import type { ToastStyle } from '../src/view-state'
import { FAKE_MODELS, bridge, fakeModel } from './dictation-fake-bridge'

vi.mock('../src/bridge', () => import('./dictation-fake-bridge'))

const MB = 1024 * 1024
let toasts: Array<[string, ToastStyle | undefined]>
let files: ModelFiles
let wrapper: VueWrapper | undefined

// The store's state: which files are on disk, which one downloads.
let onDisk: Record<string, Record<string, unknown>>
function listAnswer() {
  const models = FAKE_MODELS.map((m) => ({ ...m, ...(onDisk[String(m.name)] ?? {}) }))
  const totalBytes = models.reduce((sum, m) => sum + (m.downloaded ? Number(m.fileBytes) : 0), 0)
  return { models, totalBytes }
}

beforeEach(() => {
  bridge.reset()
  forgetModels()
  onDisk = {
    tiny: { downloaded: true, fileBytes: 75 * MB, verified: true },
    small: { downloaded: true, fileBytes: 465 * MB, verified: true },
  }
  bridge.always('models_list', listAnswer)
  bridge.always('model_delete', (args) => {
    delete onDisk[String(args.model)]
    return null
  })
  toasts = []
  files = createModelFiles((text, style) => toasts.push([text, style]))
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  files.dispose()
  setPageTexts(null)
})

async function mountSection(overrides: Partial<Settings> = {}, locale: 'es' | 'en' = 'en') {
  await files.start()
  const settings = reactive<Settings>({ ...DEFAULT_SETTINGS, ...overrides })
  const i18n = createPageI18n(locale)
  // The flow's toasts follow the window's language, as in the page.
  setPageTexts(i18n)
  wrapper = mount(ModelSection, {
    props: {
      settings,
      modelFiles: files.view,
      onDeleteModel: (model: string) => void files.remove(model),
      onDownloadModel: (model: string) => void files.download(model),
    },
    global: { plugins: [i18n] },
    attachTo: document.body,
  })
  await flush()
  return wrapper
}

async function flush(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0))
}

const rows = () =>
  wrapper!.findAll('.model-file').map((row) => [
    row.attributes('data-model'),
    row.find('.model-file-name').text(),
    row.find('.model-file-size').text(),
  ])
const row = (model: string) => wrapper!.get(`.model-file[data-model="${model}"]`)

describe('the downloaded models', () => {
  it('lists each with its size on disk, and the total', async () => {
    await mountSection()
    expect(rows()).toEqual([
      ['tiny', 'Tiny', '75 MB'],
      ['small', 'Small', '465 MB'],
    ])
    expect(wrapper!.get('.model-files-total').text()).toBe('Total on disk: 540 MB')
  })

  it('says so when none is downloaded', async () => {
    onDisk = {}
    await mountSection({}, 'es')
    expect(wrapper!.findAll('.model-file')).toHaveLength(0)
    expect(wrapper!.get('.model-files-empty').text()).toContain('Aún no hay ningún modelo descargado')
  })
})

describe('deleting', () => {
  it('asks first; cancelling deletes nothing', async () => {
    await mountSection()
    await row('small').get('.model-file-delete').trigger('click')
    expect(row('small').get('.model-file-confirm').text()).toBe(
      'Delete Small? It will download again the next time you dictate with it.',
    )
    await row('small').get('.model-file-delete-no').trigger('click')
    expect(row('small').find('.model-file-confirm').exists()).toBe(false)
    expect(bridge.of('model_delete')).toHaveLength(0)
  })

  it('deletes on confirmation, toasts and lists again', async () => {
    await mountSection()
    const lists = bridge.of('models_list').length
    await row('small').get('.model-file-delete').trigger('click')
    await row('small').get('.model-file-delete-yes').trigger('click')
    await flush()
    expect(bridge.of('model_delete').map((c) => c.args)).toEqual([{ model: 'small' }])
    expect(bridge.of('models_list').length).toBe(lists + 1)
    expect(rows()).toEqual([['tiny', 'Tiny', '75 MB']])
    expect(wrapper!.get('.model-files-total').text()).toBe('Total on disk: 75 MB')
    expect(toasts).toEqual([['🗑️ Small deleted', undefined]])
  })

  it('the model being downloaded cannot be deleted, and says why', async () => {
    onDisk.small = { ...onDisk.small, downloading: true }
    await mountSection()
    const button = row('small').get('.model-file-delete')
    expect(button.attributes('disabled')).toBeDefined()
    expect(row('small').get('.model-file-note').text()).toBe(
      'Small is downloading: it can be deleted once the download ends.',
    )
    // Asked all the same (a stale window), the page refuses before the store does.
    await files.remove('small')
    expect(bridge.of('model_delete')).toHaveLength(0)
    expect(toasts).toEqual([['Small is downloading: it can be deleted once the download ends.', 'error']])
  })

  it.each([
    { error: 'el modelo small se está descargando: se podrá borrar cuando acabe', text: 'No se pudo borrar Small: Small se está descargando: podrás borrarlo cuando termine la descarga.' },
    { error: 'el modelo small lo está usando un reconocimiento: se podrá borrar cuando acabe', text: 'No se pudo borrar Small: Small está reconociendo un dictado: bórralo cuando llegue el texto.' },
    { error: 'No se pudo borrar /datos/small.bin: permiso denegado', text: 'No se pudo borrar Small: No se pudo borrar /datos/small.bin: permiso denegado' },
  ])('a refusal of the store is told: $error', async ({ error, text }) => {
    await files.start()
    bridge.failOnce('model_delete', error)
    await files.remove('small')
    expect(toasts).toEqual([[text, 'error']])
    expect(modelList.models.find((m) => m.name === 'small')?.downloaded).toBe(true)
  })

  it('words the known refusals in the interface language', () => {
    const t = createPageI18n('de').global.t
    expect(deleteErrorText('el modelo tiny lo está usando un reconocimiento: se podrá borrar cuando acabe', 'tiny', t)).toBe(
      'Tiny erkennt gerade ein Diktat: Lösche es, sobald der Text angekommen ist.',
    )
  })
})

describe('downloading', () => {
  it('offers the chosen model when it is not downloaded; the store downloads it and the list follows', async () => {
    await mountSection({ whisperModel: 'large-v3-turbo' })
    const offer = wrapper!.get('.model-file-download')
    expect(offer.text()).toBe('Download now (1.5 GB)')
    const download = bridge.hold('model_download')
    await offer.trigger('click')
    await flush()
    expect(bridge.of('model_download').map((c) => c.args)).toEqual([{ model: 'large-v3-turbo' }])
    expect(wrapper!.get('.model-file-download').attributes('disabled')).toBeDefined()
    expect(wrapper!.get('.model-file-download').text()).toBe('Downloading…')
    onDisk['large-v3-turbo'] = { downloaded: true, fileBytes: 1_620_000_000, verified: true }
    download.resolve(null)
    await flush()
    expect(wrapper!.find('.model-file-download').exists()).toBe(false)
    expect(rows().map((r) => r[0])).toEqual(['tiny', 'small', 'large-v3-turbo'])
  })

  it('no offer for a model already downloaded', async () => {
    await mountSection({ whisperModel: 'small' })
    expect(wrapper!.find('.model-files-offer').exists()).toBe(false)
  })

  it('a failed download is told with the store reason, and its banner goes', async () => {
    const hidden: string[] = []
    files.dispose()
    files = createModelFiles((text, style) => toasts.push([text, style]), () => hidden.push('banner'))
    await files.start()
    bridge.failOnce('model_download', 'Sin conexión con el servidor de modelos')
    await files.download('medium')
    expect(toasts).toEqual([['No se pudo descargar Medium: Sin conexión con el servidor de modelos', 'error']])
    expect(hidden).toEqual(['banner'])
    // A download that ends well leaves the banner to the store's events.
    await files.download('medium')
    expect(hidden).toEqual(['banner'])
  })

  it('a file that failed its check is offered for download again; one not checked yet is not', async () => {
    onDisk.small = { downloaded: true, fileBytes: 400 * MB, verified: false, checkFailed: true }
    onDisk.tiny = { downloaded: true, fileBytes: 75 * MB, verified: false, checkFailed: false }
    await mountSection()
    expect(row('small').get('.model-file-check-failed').text()).toBe(
      '⚠️ The file of Small has not passed its check: download it again.',
    )
    await row('small').get('.model-file-redownload').trigger('click')
    await flush()
    expect(bridge.of('model_download').map((c) => c.args)).toEqual([{ model: 'small' }])
    expect(row('tiny').find('.model-file-redownload').exists()).toBe(false)
    expect(row('tiny').find('.model-file-check-failed').exists()).toBe(false)
  })

  it("a dictation's download refreshes the list when it starts and when it ends", async () => {
    await files.start()
    const before = bridge.of('models_list').length
    onDisk.base = { downloading: true }
    bridge.emit('model_download_started', 'base')
    await flush()
    expect(modelList.models.find((m) => m.name === 'base')?.downloading).toBe(true)
    onDisk.base = { downloaded: true, fileBytes: 142 * MB, verified: true }
    bridge.emit('model_download_finished', 'base')
    await flush()
    expect(bridge.of('models_list').length).toBe(before + 2)
    expect(modelList.models.find((m) => m.name === 'base')?.downloaded).toBe(true)
    await refreshModels()
    expect(modelList.totalBytes).toBe((75 + 465 + 142) * MB)
  })
})

describe('in the quality choice', () => {
  it('the English-only files appear when English is chosen as the spoken language', async () => {
    await mountSection({ whisperLanguage: 'es' })
    const values = () =>
      wrapper!.findAll('.custom-select-menu [role="option"] .option-label').map((o) => o.text())
    expect(values()).not.toContain('Tiny.en')
    await wrapper!.setProps({ settings: reactive<Settings>({ ...DEFAULT_SETTINGS, whisperLanguage: 'en' }) })
    expect(values()).toContain('Tiny.en')
  })
})
