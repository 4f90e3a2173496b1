// Filler words: hesitations the recogniser writes out ("eh", "em", "euh").
// A pure hesitation goes wherever it stands alone between spaces or commas;
// a word that is also a real word ("este", "ben") only between commas or a
// comma and the text's edge ("Este, vamos" but never "este coche").

import type { CommandLanguage } from './commands'
import { capitalise, fold, joinAround, startsUpper, tokenize } from './words'

interface FillerList {
  /** Always hesitations. */
  always: readonly string[]
  /** Hesitations only when set off by commas. */
  commaBound: readonly string[]
}

export const FILLERS: Readonly<Record<CommandLanguage, FillerList>> = {
  es: { always: ['eh', 'em', 'ehm', 'mm', 'mmm', 'hmm'], commaBound: ['este', 'esto', 'o sea'] },
  ca: { always: ['eh', 'em', 'ehm', 'mm', 'mmm', 'hmm'], commaBound: ['doncs', 'o sigui'] },
  en: {
    always: ['uh', 'um', 'uhm', 'er', 'erm', 'hmm', 'mm', 'mmm'],
    commaBound: ['like', 'you know'],
  },
  fr: { always: ['euh', 'heu', 'hum', 'mm', 'mmm', 'bah'], commaBound: ['ben', 'genre'] },
  it: { always: ['ehm', 'eh', 'uhm', 'mm', 'mmm', 'hmm'], commaBound: ['cioè', 'tipo'] },
  de: { always: ['äh', 'ähm', 'öhm', 'hm', 'hmm', 'mm'], commaBound: ['also', 'halt'] },
}

// A hesitation drawn out by the recogniser: "Eeeh", "Mmmm", "Ehmmm".
function squeeze(word: string): string {
  return word.replace(/(.)\1+/gu, '$1$1').replace(/(.)\1/gu, '$1')
}

const prepared = new Map<CommandLanguage, { always: Set<string>; commaBound: string[][] }>()

function listsOf(language: CommandLanguage) {
  let lists = prepared.get(language)
  if (!lists) {
    const { always, commaBound } = FILLERS[language]
    lists = {
      always: new Set(always.map((w) => squeeze(fold(w)))),
      commaBound: commaBound.map((p) => tokenize(p).folded).sort((a, b) => b.length - a.length),
    }
    prepared.set(language, lists)
  }
  return lists
}

const boundsByComma = (sep: string, edge: boolean) => edge || sep.includes(',')
// Alone: a space or comma (or the text's edge) before, and after it a space,
// a comma, the sentence's end or the text's end ("eh-" or "l'eh" are not).
const freeBefore = (sep: string, first: boolean) =>
  (first && sep.trim() === '') || /[\s,]$/.test(sep)
const freeAfter = (sep: string, last: boolean) =>
  (last && sep.trim() === '') || /^[\s,.;:!?…]/.test(sep)

export function removeFillers(text: string, language: CommandLanguage): string {
  const lists = listsOf(language)
  const tokens = tokenize(text)
  const { words, folded, seps } = tokens
  let out = ''
  let pending = seps[0]
  let capitalNext = false
  let i = 0
  while (i < words.length) {
    let length = 0
    if (lists.always.has(squeeze(folded[i])) &&
      freeBefore(seps[i], i === 0) &&
      freeAfter(seps[i + 1], i + 1 === words.length)) {
      length = 1
    } else {
      for (const phrase of lists.commaBound) {
        const n = phrase.length
        if (!phrase.every((w, k) => folded[i + k] === w)) continue
        if (!seps.slice(i + 1, i + n).every((s) => /^\s+$/.test(s))) continue
        const before = boundsByComma(seps[i], out === '' && /^\s*$/.test(seps[i]))
        const after = boundsByComma(seps[i + n], i + n === words.length)
        if (before && after && (seps[i].includes(',') || seps[i + n].includes(','))) {
          length = n
          break
        }
      }
    }
    if (length === 0) {
      out += pending + (capitalNext ? capitalise(words[i]) : words[i])
      capitalNext = false
      pending = seps[i + 1]
      i += 1
      continue
    }
    const atStart = out === ''
    // The recogniser capitalised the filler: a sentence starts with it.
    if (startsUpper(words[i])) capitalNext = true
    pending = joinAround(pending, seps[i + length], atStart, i + length === words.length)
    i += length
  }
  // Nothing but hesitations: nothing was said.
  if (out === '' && words.length > 0) return ''
  return out + pending
}
