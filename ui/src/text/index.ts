// The text stage as the dictation flow calls it, by the current settings.

import { isCommandLanguage, type CommandLanguage } from './commands'
import { readRules } from './replacements'
import type { ReplacementRule } from './replacements'
import { applyTextStage, compileRules } from './stage'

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

/** The recognised text after replacement rules, spoken commands and fillers. */
export function stageText(
  text: string,
  settings: TextStageSettings,
  detected: string,
  interfaceLanguage: string,
): string {
  const rules = readRules(settings.replacements)
  return applyTextStage(text, {
    language: textLanguage(settings, detected, interfaceLanguage),
    rules: rules.length > 0 ? compileRules(rules) : null,
    spokenPunctuation: settings.spokenPunctuation === true,
    removeFillers: settings.removeFillers === true,
  })
}
