// The text stage on one dictation: 300 (and 10 000) replacement rules and the Spanish
// spoken commands and filler words over a 200-word recognised text, the way
// the page runs it (the rules compiled once and kept while they do not
// change). Prints the median and 95th percentile per dictation, the first
// dictation after a change of rules, and the rules' compile alone.
// The page's TypeScript is loaded through the page's own Vite.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { createRequire } from 'node:module'

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'ui')
const require = createRequire(path.join(root, 'package.json'))
const { createServer } = await import(require.resolve('vite'))

const RUNS = 2000
const WARM_UP = 200

const server = await createServer({ root, logLevel: 'error', server: { middlewareMode: true, hmr: false } })
try {
  const { stageText } = await server.ssrLoadModule('/src/text/index.ts')
  const { compileRules, applyRules } = await server.ssrLoadModule('/src/text/replacements.ts')

  // 200 words as a recogniser writes them, with commands, fillers and rule phrases.
  const pieces = [
    'Bueno, eh, hoy', 'hablamos de', 'palabra12', 'frase12', 'coma y', 'palabra7 frase7 larga0',
    'punto y aparte.', 'Luego', 'abrir interrogación', 'vienes', 'cerrar interrogación', 'dos puntos',
    'lista de cosas', 'punto y coma', 'otra', 'nueva línea', 'muchos puntos de vista', 'literal coma',
  ]
  const words = []
  for (let i = 0; words.length < 200; i++) words.push(...pieces[i % pieces.length].split(' '))
  const text = words.slice(0, 200).join(' ')

  const measure = (run, runs = RUNS) => {
    for (let i = 0; i < Math.min(WARM_UP, runs); i++) run()
    const times = []
    for (let i = 0; i < runs; i++) {
      const t0 = process.hrtime.bigint()
      run()
      times.push(Number(process.hrtime.bigint() - t0) / 1e3)
    }
    times.sort((a, b) => a - b)
    return { median: times[Math.floor(runs / 2)], p95: times[Math.floor(runs * 0.95)] }
  }
  const show = (name, { median, p95 }) =>
    console.log(`${name.padEnd(44)} median ${median.toFixed(1).padStart(8)} µs   p95 ${p95.toFixed(1).padStart(8)} µs`)

  for (const count of [300, 10000]) {
    // One-, two- and three-word phrases, some sharing a first word.
    const replacements = []
    for (let i = 0; i < count; i++) {
      const phrase = ['palabra' + i, 'frase' + (i % 40), 'larga' + (i % 7)].slice(0, 1 + (i % 3))
      replacements.push({ heard: phrase.join(' '), written: 'Escrito' + i })
    }
    const settings = {
      whisperLanguage: 'es',
      whisperTask: 'transcribe',
      spokenPunctuation: true,
      removeFillers: true,
      replacements,
    }
    // A new list's compile is part of its first dictation: fewer runs for the long list.
    const changedRuns = count > 1000 ? 50 : RUNS
    const whole = measure(() => stageText(text, settings, '', 'es'))
    let flip = 0
    const changed = measure(() => {
      const mark = flip++ % 2 // every rule changed, and each run from the last
      settings.replacements = replacements.map((r) => ({ ...r, written: r.written + mark }))
      stageText(text, settings, '', 'es')
    }, changedRuns)
    const compile = measure(() => compileRules(replacements), changedRuns)
    const compiled = compileRules(replacements)
    const rulesOnly = measure(() => applyRules(text, compiled))
    console.log(`${replacements.length} rules, ${text.split(' ').length} words`)
    show('whole stage (rules, commands, fillers)', whole)
    show('first dictation after the rules changed', changed)
    show('compiling the rules', compile)
    show('applying the compiled rules', rulesOnly)
  }
} finally {
  await server.close()
}
