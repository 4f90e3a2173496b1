// Words as the text stage sees them: runs of letters and digits (accents and
// other combining marks included); everything between them is a separator.
// Phrases match word by word, ignoring case and accents.

/** A text cut into `seps.length === words.length + 1` alternating pieces:
 * seps[0] words[0] seps[1] … words[n-1] seps[n]. */
export interface Tokens {
  words: string[]
  /** Each word folded (lower case, accents removed), for matching. */
  folded: string[]
  seps: string[]
}

const WORD = /[\p{L}\p{N}\p{M}]+/gu

/** Lower case without accents: "Línea" and "linea" fold alike. */
export function fold(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase()
}

export function tokenize(text: string): Tokens {
  const words: string[] = []
  const seps: string[] = []
  let last = 0
  for (const m of text.matchAll(WORD)) {
    seps.push(text.slice(last, m.index))
    words.push(m[0])
    last = m.index + m[0].length
  }
  seps.push(text.slice(last))
  return { words, folded: words.map(fold), seps }
}

/** The folded words of a phrase: "Point-Virgule" → ["point", "virgule"]. */
export function phraseWords(phrase: string): string[] {
  return tokenize(phrase).folded
}

/** A separator that may stand between the words of one phrase: spaces and
 * the recogniser's punctuation, but no line break. */
export function joinsPhrase(sep: string): boolean {
  return !sep.includes('\n')
}

/**
 * How many words from `at` on spell `phrase` (already folded), with only
 * phrase-joining separators between them; 0 when they do not.
 */
export function matchAt(tokens: Tokens, at: number, phrase: readonly string[]): number {
  if (at + phrase.length > tokens.words.length) return 0
  for (let k = 0; k < phrase.length; k++) {
    if (tokens.folded[at + k] !== phrase[k]) return 0
    if (k > 0 && !joinsPhrase(tokens.seps[at + k])) return 0
  }
  return phrase.length
}

/** Phrases indexed by their first folded word, each list longest first
 * (then in the order given), so the longest phrase at a word wins. */
export class PhraseIndex<T> {
  private readonly byFirst = new Map<string, { words: string[]; value: T }[]>()

  constructor(entries: Iterable<{ phrase: string; value: T }>) {
    for (const { phrase, value } of entries) {
      const words = phraseWords(phrase)
      if (words.length === 0) continue
      const list = this.byFirst.get(words[0]) ?? []
      list.push({ words, value })
      this.byFirst.set(words[0], list)
    }
    // Array.prototype.sort is stable: equal lengths keep their order.
    for (const list of this.byFirst.values()) list.sort((a, b) => b.words.length - a.words.length)
  }

  /** The longest phrase spelt from word `at` on, with its length in words. */
  find(tokens: Tokens, at: number): { value: T; length: number } | null {
    const list = this.byFirst.get(tokens.folded[at])
    if (!list) return null
    for (const entry of list) {
      const length = matchAt(tokens, at, entry.words)
      if (length > 0) return { value: entry.value, length }
    }
    return null
  }
}

/** Separator characters the recogniser writes around words, removed
 * together with a spoken command, a filler or a deleted phrase. */
const LOOSE_START = /^[\s,.;:!?…]+/
const LOOSE_END = /[\s,.;:!?…]+$/

export function trimLooseStart(text: string): string {
  return text.replace(LOOSE_START, '')
}

export function trimLooseEnd(text: string): string {
  return text.replace(LOOSE_END, '')
}

/**
 * The separator left where a word or phrase between `before` and `after` was
 * taken out: a sentence mark or line break after it stays, a comma before it
 * stays ("Bueno, eh, creo" → "Bueno, creo"), else one space. `atStart` /
 * `atEnd`: nothing stands before / after.
 */
export function joinAround(
  before: string,
  after: string,
  atStart: boolean,
  atEnd: boolean,
): string {
  const lead = before.replace(/[ \t,]+$/, '')
  const tail = after.replace(/^[ \t,]+/, '')
  if (atStart) return lead + tail
  if (tail !== '' || atEnd) {
    // "Vale, eh." → "Vale."; a line break stays; before a quote or bracket a space.
    if (atEnd || /^[\n.;:!?…]/.test(tail) || /\n$/.test(lead)) return lead + tail
    return lead + ' ' + tail
  }
  return lead + (/,[ \t]*$/.test(before) ? ', ' : ' ')
}

/** The word with its first letter in upper case. */
export function capitalise(word: string): string {
  return word.replace(/^\p{Ll}/u, (c) => c.toLocaleUpperCase())
}

export function startsUpper(word: string): boolean {
  return /^\p{Lu}/u.test(word)
}
