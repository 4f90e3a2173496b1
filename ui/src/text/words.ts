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

interface PhraseNode<T> {
  next: Map<string, PhraseNode<T>>
  /** The phrase that ends at this word, if any (the first one given wins). */
  entry?: { value: T }
}

/**
 * Phrases as a tree of their folded words, so that finding the longest
 * phrase at a word costs at most as many steps as that phrase has words,
 * however many phrases there are (or share their first words). Among
 * phrases of the same words, the first one given wins.
 */
export class PhraseIndex<T> {
  private readonly root: PhraseNode<T> = { next: new Map() }

  constructor(entries: Iterable<{ phrase: string; value: T }>) {
    for (const { phrase, value } of entries) {
      const words = phraseWords(phrase)
      if (words.length === 0) continue
      let node = this.root
      for (const word of words) {
        let child = node.next.get(word)
        if (!child) {
          child = { next: new Map() }
          node.next.set(word, child)
        }
        node = child
      }
      node.entry ??= { value }
    }
  }

  /** The longest phrase spelt from word `at` on, with its length in words. */
  find(tokens: Tokens, at: number): { value: T; length: number } | null {
    let node = this.root.next.get(tokens.folded[at])
    let best: { value: T; length: number } | null = null
    let k = 1
    while (node) {
      if (node.entry) best = { value: node.entry.value, length: k }
      const i = at + k
      if (i >= tokens.words.length || !joinsPhrase(tokens.seps[i])) break
      node = node.next.get(tokens.folded[i])
      k += 1
    }
    return best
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
