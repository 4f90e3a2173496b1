// The text stage: every recognised text passes here before the prefix and
// suffix are added, in this order: replacement rules, spoken commands,
// filler words, then spacing and capitals around the marks the commands
// wrote. Pure functions over data (commands.ts, fillers.ts): no I/O.
//
// Cost: one pass over the words per step, and a map lookup per word for the
// rules and the commands; 300 rules on a 200-word text take well under a
// millisecond (bench/text_stage.mjs).

import { COMMAND_TABLES, markOf } from './commands'
import type { CommandLanguage, Mark, MarkId } from './commands'
import { removeFillers } from './fillers'
import { applyRules } from './replacements'
import type { CompiledRules } from './replacements'
import {
  PhraseIndex,
  capitalise,
  startsUpper,
  tokenize,
  trimLooseEnd,
  trimLooseStart,
} from './words'

export interface StageOptions {
  /** The spoken commands' and fillers' language; null: a language without tables. */
  language: CommandLanguage | null
  rules: CompiledRules | null
  spokenPunctuation: boolean
  removeFillers: boolean
}

// Punctuation marks take the place of the recogniser's own before them;
// brackets, quotes and line breaks only of its spaces and commas, so a
// question mark stays before a closing bracket and a full stop before a new line.
const ABSORBS_PUNCTUATION: ReadonlySet<MarkId> = new Set<MarkId>([
  'comma',
  'period',
  'colon',
  'semicolon',
  'question',
  'exclamation',
  'ellipsis',
  'hyphen',
])

function trimCommaEnd(text: string): string {
  return text.replace(/[\s,]+$/, '')
}

/** A text between the commands, or the marks one command wrote. */
type Piece = { text: string } | { marks: readonly MarkId[] }

const commandIndexes = new Map<CommandLanguage, PhraseIndex<readonly MarkId[]>>()

function commandIndex(language: CommandLanguage): PhraseIndex<readonly MarkId[]> {
  let index = commandIndexes.get(language)
  if (!index) {
    index = new PhraseIndex(
      COMMAND_TABLES[language].commands.map(([phrase, marks]) => ({ phrase, value: marks })),
    )
    commandIndexes.set(language, index)
  }
  return index
}

/**
 * Cuts the text at its spoken commands. "literal" (the language's escape
 * word) before a command keeps the command's words as text, without it.
 */
export function findCommands(text: string, language: CommandLanguage): Piece[] {
  const index = commandIndex(language)
  const escape = tokenize(COMMAND_TABLES[language].escape).folded[0]
  const tokens = tokenize(text)
  const { words, folded, seps } = tokens
  const pieces: Piece[] = []
  let current = seps[0]
  let i = 0
  while (i < words.length) {
    if (folded[i] === escape && i + 1 < words.length) {
      const escaped = index.find(tokens, i + 1)
      if (escaped) {
        // The command's own words, as the recogniser wrote them.
        let said = words[i + 1]
        for (let k = 1; k < escaped.length; k++) said += seps[i + 1 + k] + words[i + 1 + k]
        current += startsUpper(words[i]) ? capitalise(said) : said
        i += 1 + escaped.length
        current += seps[i]
        continue
      }
    }
    const hit = index.find(tokens, i)
    if (!hit) {
      current += words[i] + seps[i + 1]
      i += 1
      continue
    }
    pieces.push({ text: current }, { marks: hit.value })
    i += hit.length
    current = seps[i]
  }
  pieces.push({ text: current })
  return pieces
}

/**
 * Joins the pieces: each mark takes the place of the recogniser's spaces and
 * punctuation on both sides of its command, sits by its language's spacing,
 * and a sentence mark makes the next word start with a capital (as does a
 * command that opens the text, whose first word the recogniser capitalised).
 */
export function joinPieces(pieces: readonly Piece[], language: CommandLanguage): string {
  let out = ''
  // Where the last mark ended: the recogniser's punctuation before a mark is
  // removed, never a mark written before it.
  let fixed = 0
  let after: Mark['after'] | null = null
  let capitalNext = false
  pieces.forEach((piece, n) => {
    if ('text' in piece) {
      let text = piece.text
      if (after !== null) text = trimLooseStart(text)
      if (text === '') return
      if (after === 'space') out += ' '
      if (capitalNext && /[\p{L}\p{N}]/u.test(text)) {
        text = text.replace(
          /^([^\p{L}\p{N}]*)(\p{Ll})/u,
          (_, lead: string, c: string) => lead + c.toLocaleUpperCase(),
        )
        capitalNext = false
      }
      out += text
      after = null
      return
    }
    if (n === 1 && trimLooseStart((pieces[0] as { text: string }).text) === '') capitalNext = true
    for (const id of piece.marks) {
      const mark = markOf(language, id)
      if (after === null) {
        const tail = out.slice(fixed)
        const kept = ABSORBS_PUNCTUATION.has(id) ? trimLooseEnd(tail) : trimCommaEnd(tail)
        out = out.slice(0, fixed) + kept
      }
      if (mark.before === 'space' && out !== '' && !out.endsWith('\n') && after !== 'attach')
        out += ' '
      out += mark.text
      fixed = out.length
      after = mark.after
      if (mark.capital) capitalNext = true
    }
  })
  return out
}

/** The stage as one function, for a text already trimmed. */
export function applyTextStage(text: string, options: StageOptions): string {
  let result = options.rules ? applyRules(text, options.rules) : text
  const { language } = options
  if (language === null) return result
  const pieces: Piece[] = options.spokenPunctuation
    ? findCommands(result, language)
    : [{ text: result }]
  if (options.removeFillers) {
    for (const piece of pieces) {
      if ('text' in piece) piece.text = removeFillers(piece.text, language)
    }
  }
  result = pieces.length === 1 ? (pieces[0] as { text: string }).text : joinPieces(pieces, language)
  return result
}
