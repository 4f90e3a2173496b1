// The text stage as the dictation flow calls it, by the current settings.

import { isCommandLanguage, type CommandLanguage } from './commands'
import { compileRules, readRules } from './replacements'
import type { CompiledRules, ReplacementRule } from './replacements'
import { applyTextStage } from './stage'

export interface TextStageSettings {
  whisperLanguage: string
  whisperTask: string
  spokenPunctuation: boolean
  removeFillers: boolean
  replacements: readonly ReplacementRule[]
}

/**
 * The language of the recognised text: English when translating, else the
 * chosen spoken language, else (automatic) the one recognition detected, else
 * the window's. null when it has no commands ("pt").
 */
export function textLanguage(
  settings: Pick<TextStageSettings, 'whisperLanguage' | 'whisperTask'>,
  detected: string,
  interfaceLanguage: string,
): CommandLanguage | null {
  if (settings.whisperTask === 'translate') return 'en'
  const code = [settings.whisperLanguage, detected, interfaceLanguage]
    .map((c) => String(c ?? '').trim().toLowerCase())
    .find((c) => c !== '' && c !== 'auto')
  return code !== undefined && isCommandLanguage(code) ? code : null
}

// The rules compiled for the last list seen: compiling costs about as much
// as the rest of the stage, and the list rarely changes between dictations.
let compiled: { key: string; rules: CompiledRules } | null = null

function compiledRules(rules: readonly ReplacementRule[]): CompiledRules | null {
  if (rules.length === 0) return null
  const key = rules.map((rule) => `${rule.heard}\u0000${rule.written}`).join('\u0001')
  if (compiled?.key !== key) compiled = { key, rules: compileRules(rules) }
  return compiled.rules
}

/** The recognised text after replacement rules, spoken commands and fillers. */
export function stageText(
  text: string,
  settings: TextStageSettings,
  detected: string,
  interfaceLanguage: string,
): string {
  return applyTextStage(text, {
    language: textLanguage(settings, detected, interfaceLanguage),
    rules: compiledRules(readRules(settings.replacements)),
    spokenPunctuation: settings.spokenPunctuation === true,
    removeFillers: settings.removeFillers === true,
  })
}
