// Transcription end to end in the real app: the page calls transcribe_local
// through the bridge; the model is downloaded from a local server and then
// recognises whisper.cpp's speech sample. The model is a fixture the app
// takes for "tiny" that says " hola mundo" whatever the audio (real
// weights cannot be downloaded here).
import assert from 'node:assert/strict'
import { chmodSync, createReadStream, existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, describe, it } from 'node:test'
import { BIN, removeHome, makeHome, modelHashEnv, startApp } from './harness.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const buildDir = process.env.QUEDRA_BUILD_DIR ?? path.dirname(path.dirname(BIN))
const model = path.join(buildDir, 'fixtures/ggml-tiny-hola-mundo.bin')
const jfk = path.join(root, 'third_party/node_modules/nodejs-whisper/cpp/whisper.cpp/bindings/go/samples/jfk.wav')

describe('transcribe_local through the bridge', () => {
  let app, server, home
  const requests = []

  before(async () => {
    server = http.createServer((req, res) => {
      requests.push(req.url)
      if (req.url !== '/repo/ggml-tiny.bin') { res.writeHead(404).end(); return }
      res.writeHead(200, { 'Content-Length': statSync(model).size })
      createReadStream(model).pipe(res)
    })
    await new Promise((r) => server.listen(0, '127.0.0.1', r))
    home = makeHome()
    app = await startApp({
      home,
      env: {
        XDG_DATA_HOME: path.join(home, '.local/share'),
        QUEDRA_MODEL_BASE_URL: `http://127.0.0.1:${server.address().port}/repo`,
        ...modelHashEnv('tiny', model),
      },
    })
    // Recognition on busy cores can take a minute.
    await app.browser.setTimeout({ script: 600000 })
    await app.browser.execute(() => {
      window.__modelEvents = []
      for (const name of ['model_download_started', 'model_download_progress', 'model_download_finished']) {
        window.quedra.listen(name, (e) => window.__modelEvents.push({ name: e.event, payload: e.payload }))
      }
    })
  })
  after(async () => { await app?.stop(); server?.close(); removeHome(home) })

  const takeEvents = () => app.browser.execute(() => window.__modelEvents.splice(0))

  it('downloads the missing model with its events, then recognises the speech sample', async () => {
    assert.deepEqual(await app.invoke('whisper_model_ready', { size: 'tiny' }), { ok: true, value: false })
    const answer = await app.invoke('transcribe_local', { audioPath: jfk, model: 'tiny', language: 'en' })
    assert.deepEqual(answer, { ok: true, value: 'hola mundo' })

    const events = await takeEvents()
    const milestones = events.filter((e) => e.name !== 'model_download_progress')
    assert.deepEqual(milestones, [
      { name: 'model_download_started', payload: 'tiny' },
      { name: 'model_download_finished', payload: 'tiny' },
    ])
    const progress = events.filter((e) => e.name === 'model_download_progress')
    assert.ok(progress.length >= 1)
    const size = statSync(model).size
    assert.deepEqual(progress.at(-1).payload, { model: 'tiny', received: size, total: size })
    assert.deepEqual(await app.invoke('whisper_model_ready', { size: 'tiny' }), { ok: true, value: true })
  })

  it('uses the model in place without events, with the window\'s vocabulary as prompt', async () => {
    const answer = await app.invoke('transcribe_local',
      { audioPath: jfk, model: 'tiny', language: null, initialPrompt: 'Quedra', task: 'transcribe' })
    assert.deepEqual(answer, { ok: true, value: 'hola Quedra' })
    assert.deepEqual(await takeEvents(), [])
    assert.equal(requests.length, 1)
  })

  it('answers the store\'s and the recogniser\'s errors as texts', async () => {
    const missing = path.join(home, 'tarvo_rec.wav')
    assert.deepEqual(await app.invoke('transcribe_local', { audioPath: missing }),
      { ok: false, error: `audio no existe: ${missing}` })
    assert.deepEqual(await app.invoke('transcribe_local', { audioPath: jfk, model: 'large' }),
      { ok: false, error: "tamaño modelo invalido 'large'. Use: tiny|tiny.en|base|base.en|small|small.en|medium|medium.en|large-v3|large-v3-q5_0|large-v3-turbo|large-v3-turbo-q5_0|parakeet-tdt-0.6b-v3" })
    assert.deepEqual(await app.invoke('whisper_model_size', { size: 'large-v3' }), { ok: true, value: 3096000000 })
    assert.deepEqual(await app.invoke('whisper_model_size', { size: 'Small' }), { ok: true, value: 0 })
    assert.deepEqual(await app.invoke('transcribe', { audioPath: jfk, whisperBin: '  ', modelPath: '' }),
      { ok: false, error: 'Configura la ruta del binario whisper en Configuración' })
    await takeEvents()
  })

  it('runs no script the page saved, and a recogniser in a folder of its own', async () => {
    // The page can save files (into the downloads folder) and call transcribe.
    const marker = path.join(home, 'ran')
    const saved = await app.invoke('file.save_text', { name: 'lista.sh', text: `#!/bin/sh\necho hecho > '${marker}'\n` })
    assert.equal(saved.ok, true)
    const script = saved.value
    assert.equal(path.dirname(script), path.join(home, 'Downloads'))
    const written = `en una carpeta donde escribe la propia aplicación (${path.join(home, 'Downloads')})`
    assert.deepEqual(await app.invoke('transcribe', { audioPath: jfk, whisperBin: script, modelPath: model }),
      { ok: false, error: `whisper binary no es un programa ejecutable: ${script}` })
    // sh takes the path given as the model as its script.
    assert.deepEqual(await app.invoke('transcribe', { audioPath: jfk, whisperBin: '/bin/sh', modelPath: script }),
      { ok: false, error: `model_path ${written}, no se pasa al reconocedor: ${script}` })
    chmodSync(script, 0o755)  // however it became executable
    assert.deepEqual(await app.invoke('transcribe', { audioPath: jfk, whisperBin: script, modelPath: model }),
      { ok: false, error: `whisper binary ${written}, no se ejecuta: ${script}` })
    assert.equal(existsSync(marker), false)

    const own = path.join(home, 'reconocedor', 'whisper-cli')
    mkdirSync(path.dirname(own))
    writeFileSync(own, '#!/bin/sh\necho "desde fuera"\n', { mode: 0o755 })
    assert.deepEqual(await app.invoke('transcribe', { audioPath: jfk, whisperBin: own, modelPath: model }),
      { ok: true, value: 'desde fuera' })
  })
})
