// Replacement rules: "Si oye" → "Escribe". A rule's heard phrase matches
// whole words, ignoring case and accents, with the recogniser's punctuation
// allowed (and dropped) between its words; the longest phrase at a place
// wins; the written text goes in exactly as typed, and an empty one deletes
// the phrase. Written text is never matched again.

import { PhraseIndex, joinAround, tokenize } from './words'

export interface ReplacementRule {
  heard: string
  written: string
}

/** Rules made ready for many dictations: build once, apply to each text. */
export type CompiledRules = PhraseIndex<string>

export function compileRules(rules: readonly ReplacementRule[]): CompiledRules {
  return new PhraseIndex(rules.map((rule) => ({ phrase: rule.heard, value: rule.written })))
}

export function applyRules(text: string, rules: CompiledRules): string {
  const tokens = tokenize(text)
  const { words, seps } = tokens
  let out = ''
  // The separator before the next word, still to be written.
  let pending = seps[0]
  let i = 0
  while (i < words.length) {
    const hit = rules.find(tokens, i)
    if (!hit) {
      out += pending + words[i]
      pending = seps[i + 1]
      i += 1
      continue
    }
    const after = seps[i + hit.length]
    if (hit.value === '') {
      const atEnd = i + hit.length === words.length
      pending = joinAround(pending, after, out === '', atEnd)
    } else {
      out += pending + hit.value
      pending = after
    }
    i += hit.length
  }
  return out + pending
}

/** A text file line that is not a rule, with its 1-based number. */
export class RuleFileError extends Error {
  constructor(readonly line: number, readonly content: string) {
    super(`line ${line}`)
  }
}

export const RULE_ARROW = '=>'

/**
 * Reads a rules file: one `heard => written` per line (UTF-8), blank lines
 * ignored; the written side may be empty. Throws RuleFileError for the first
 * line without the arrow or without a heard phrase.
 */
export function parseRules(text: string): ReplacementRule[] {
  const rules: ReplacementRule[] = []
  const lines = text.replace(/^\uFEFF/, '').split(/\r?\n/)
  lines.forEach((line, index) => {
    if (line.trim() === '') return
    const arrow = line.indexOf(RULE_ARROW)
    const heard = arrow < 0 ? '' : line.slice(0, arrow).trim()
    if (heard === '' || tokenize(heard).words.length === 0)
      throw new RuleFileError(index + 1, line)
    rules.push({ heard, written: line.slice(arrow + RULE_ARROW.length).trim() })
  })
  return rules
}

/** The rules as a file parseRules reads back the same. */
export function formatRules(rules: readonly ReplacementRule[]): string {
  return rules
    .map((rule) => `${rule.heard.trim()} ${RULE_ARROW} ${rule.written.trim()}`.trimEnd() + '\n')
    .join('')
}

/** The stored list as the stage reads it: anything else than an array of
 * {heard, written} texts reads as no rules, a bad entry is skipped. */
export function readRules(value: unknown): ReplacementRule[] {
  if (!Array.isArray(value)) return []
  return value
    .filter(
      (rule): rule is ReplacementRule =>
        typeof rule === 'object' &&
        rule !== null &&
        typeof (rule as ReplacementRule).heard === 'string' &&
        typeof (rule as ReplacementRule).written === 'string',
    )
    .map((rule) => ({ heard: rule.heard, written: rule.written }))
}
