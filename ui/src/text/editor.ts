// The window's editing of the replacement rules: the list is the settings
// record's own (its places changed in place, so the settings store saves
// each change; a rule is replaced, never edited inside),
// and the rules file is read and written here as text.

import { fold } from './words'
import { formatRules, parseRules } from './replacements'
import type { ReplacementRule } from './replacements'

/** How many rules the window shows at a time. */
export const RULES_PER_PAGE = 50

/** The name the exported file is offered under. */
export const RULES_FILE_NAME = 'quedra-reemplazos.txt'

/**
 * Changes a rule by putting a new one in its place: the settings store sees
 * the list's places change, not the texts inside each rule (watching every
 * text of tens of thousands of rules cost more than a keystroke may).
 */
export function editRule(
  rules: ReplacementRule[],
  index: number,
  change: Partial<ReplacementRule>,
): void {
  rules[index] = { ...rules[index], ...change }
}

export function addRule(rules: ReplacementRule[]): void {
  rules.push({ heard: '', written: '' })
}

export function removeRule(rules: ReplacementRule[], index: number): void {
  rules.splice(index, 1)
}

/** Moves a rule one place up (-1) or down (+1); nothing past either end. */
export function moveRule(rules: ReplacementRule[], index: number, step: -1 | 1): void {
  const to = index + step
  if (index < 0 || index >= rules.length || to < 0 || to >= rules.length) return
  const [rule] = rules.splice(index, 1)
  rules.splice(to, 0, rule)
}

/**
 * Adds the rules of a file: a rule whose heard phrase the list already has
 * (ignoring case and accents) takes the file's written text in its place,
 * the others go to the end in the file's order. Nothing changes when a line
 * is refused (parseRules throws RuleFileError). Answers how many rules the
 * file held.
 */
export function importRules(rules: ReplacementRule[], text: string): number {
  const incoming = parseRules(text)
  const key = (heard: string) => fold(heard).replace(/\s+/g, ' ').trim()
  // The first rule of each phrase, found in one pass (a file may hold
  // tens of thousands of lines).
  const byPhrase = new Map<string, number>()
  rules.forEach((rule, index) => {
    if (!byPhrase.has(key(rule.heard))) byPhrase.set(key(rule.heard), index)
  })
  for (const rule of incoming) {
    const same = byPhrase.get(key(rule.heard))
    if (same !== undefined) editRule(rules, same, { written: rule.written })
    else {
      byPhrase.set(key(rule.heard), rules.length)
      rules.push(rule)
    }
  }
  return incoming.length
}

/** The rules as the file's text; rules without a heard phrase are left out. */
export function exportRules(rules: readonly ReplacementRule[]): string {
  return formatRules(rules.filter((rule) => rule.heard.trim() !== ''))
}
