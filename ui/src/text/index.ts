// The text stage as the dictation flow calls it, by the current settings.

import { toRaw } from 'vue'
import { effectiveTask } from '../engines'
import { isCommandLanguage, type CommandLanguage } from './commands'
import { compileRules, readRules } from './replacements'
import type { CompiledRules, ReplacementRule } from './replacements'
import { applyTextStage } from './stage'

export interface TextStageSettings {
  whisperModel: string
  whisperLanguage: string
  whisperTask: string
  spokenPunctuation: boolean
  removeFillers: boolean
  replacements: readonly ReplacementRule[]
}

/**
 * The language of the recognised text: English when translating (Whisper
 * only), else the one the take was recognised in where the engine reports
 * it, else the chosen spoken language, else the window's ('' and "auto"
 * count as none: Parakeet reports no language). null when it has no
 * commands ("pt").
 */
export function textLanguage(
  settings: Pick<TextStageSettings, 'whisperModel' | 'whisperLanguage' | 'whisperTask'>,
  detected: string,
  interfaceLanguage: string,
): CommandLanguage | null {
  if (effectiveTask(settings) === 'translate') return 'en'
  const code = [detected, settings.whisperLanguage, interfaceLanguage]
    .map((c) => String(c ?? '').trim().toLowerCase())
    .find((c) => c !== '' && c !== 'auto')
  return code !== undefined && isCommandLanguage(code) ? code : null
}

// The rules compiled for the last list seen: compiling costs about as much
// as the rest of the stage, and the list rarely changes between dictations.
// The list is compared with the one compiled in a plain loop over the raw
// rules (the settings record's are observed), a pass far cheaper than a
// compile: 10 000 rules take about a millisecond (bench/text_stage.mjs).
let compiled: { heard: string[]; written: string[]; rules: CompiledRules } | null = null

function sameRules(rules: readonly ReplacementRule[]): boolean {
  if (!compiled || compiled.heard.length !== rules.length) return false
  for (let i = 0; i < rules.length; i++) {
    const rule = rules[i]
    if (rule.heard !== compiled.heard[i] || rule.written !== compiled.written[i]) return false
  }
  return true
}

function compiledRules(list: readonly ReplacementRule[]): CompiledRules | null {
  const rules = readRules(toRaw(list))
  if (rules.length === 0) return null
  if (!sameRules(rules))
    compiled = {
      heard: rules.map((rule) => rule.heard),
      written: rules.map((rule) => rule.written),
      rules: compileRules(rules),
    }
  return compiled!.rules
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
    rules: compiledRules(settings.replacements),
    spokenPunctuation: settings.spokenPunctuation === true,
    removeFillers: settings.removeFillers === true,
  })
}
