// Damaged model files in the real app: each file of the fixtures' table of
// damaged copies (make-model damages) in place of "tiny", with the model
// repository refusing to send the published one. The preload and the
// transcription answer, the dictation fails with the reader's reason, the
// file stays, the app lives on; a file whose only fault is a flipped byte in
// its weights is used as it is while the repository refuses, and replaced by
// the published file (kept as .bad) once it answers.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createReadStream, existsSync, mkdirSync, readFileSync, rmSync, statSync } from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, describe, it } from 'node:test'
import { BIN, makeHome, modelHashEnv, removeHome, startApp } from './harness.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const buildDir = process.env.QUEDRA_BUILD_DIR ?? path.dirname(path.dirname(BIN))
const good = path.join(buildDir, 'fixtures/ggml-tiny-hola-mundo.bin')
const makeModel = path.join(buildDir, 'tests/fixtures/make-model')
const jfk = path.join(root, 'third_party/node_modules/nodejs-whisper/cpp/whisper.cpp/bindings/go/samples/jfk.wav')
const flipped = 'one flipped byte in the weights'

describe('damaged model files in the real app', { skip: !existsSync(makeModel) && 'make-model not built' }, () => {
  let app, server, home, models
  let serving = false
  const requests = []

  before(async () => {
    server = http.createServer((req, res) => {
      requests.push(req.url)
      if (!serving || req.url !== '/repo/ggml-tiny.bin') { res.writeHead(404).end(); return }
      res.writeHead(200, { 'Content-Length': statSync(good).size })
      createReadStream(good).pipe(res)
    })
    await new Promise((r) => server.listen(0, '127.0.0.1', r))
    home = makeHome()
    models = path.join(home, '.local/share/quedra/models')
    mkdirSync(models, { recursive: true })
    app = await startApp({
      home,
      env: {
        XDG_DATA_HOME: path.join(home, '.local/share'),
        QUEDRA_MODEL_BASE_URL: `http://127.0.0.1:${server.address().port}/repo`,
        ...modelHashEnv('tiny', good),
      },
    })
    await app.browser.setTimeout({ script: 600000 })
  })
  after(async () => { await app?.stop(); server?.close(); removeHome(home) })

  const target = () => path.join(models, 'ggml-tiny.bin')
  function place(damage) {
    for (const suffix of ['', '.sha1', '.bad']) rmSync(target() + suffix, { force: true })
    execFileSync(makeModel, ['damage', damage, good, target()])
  }
  const dictate = () => app.invoke('transcribe_local', { audioPath: jfk, model: 'tiny', language: 'en' })

  it('refuses every damaged file with its reason and keeps it, the app alive', async () => {
    const damages = execFileSync(makeModel, ['damages'], { encoding: 'utf8' }).split('\n').filter(Boolean)
    assert.ok(damages.length >= 15, damages.join(' | '))
    for (const damage of damages.filter((d) => d !== flipped)) {
      place(damage)
      const bytes = readFileSync(target())
      // At key-down: the preload checks the file on its worker and never loads it.
      assert.equal((await app.invoke('preload_model', { model: 'tiny' })).ok, true, damage)
      const answer = await dictate()
      assert.equal(answer.ok, false, damage)
      assert.match(answer.error,
        /^error HTTP descargando modelo: The requested URL returned error: 404; el fichero .* se conserva, pero no sirve: modelo no válido /,
        damage)
      assert.ok(readFileSync(target()).equals(bytes), `${damage}: the file stays as it was`)
      assert.deepEqual(await app.invoke('whisper_model_ready', { size: 'tiny' }), { ok: true, value: false }, damage)
    }
  })

  it('uses a file with a flipped byte while the repository refuses, and replaces it once it answers', async () => {
    place(flipped)
    const mine = readFileSync(target())
    assert.deepEqual(await dictate(), { ok: true, value: 'hola mundo' })
    assert.ok(readFileSync(target()).equals(mine))
    // For a while the next dictations use it without asking again.
    const refused = requests.length
    assert.deepEqual(await dictate(), { ok: true, value: 'hola mundo' })
    assert.equal(requests.length, refused)
    assert.deepEqual(await app.invoke('whisper_model_ready', { size: 'tiny' }), { ok: true, value: true })

    place(flipped)  // a new file: the app checks it again
    serving = true
    const before = requests.length
    assert.deepEqual(await dictate(), { ok: true, value: 'hola mundo' })
    assert.equal(requests.length - before, 1)
    assert.ok(readFileSync(target()).equals(readFileSync(good)), 'the published file is in place')
    assert.ok(readFileSync(target() + '.bad').equals(mine), 'the replaced file is kept as .bad')
    assert.deepEqual(await app.invoke('whisper_model_ready', { size: 'tiny' }), { ok: true, value: true })
  })
})
