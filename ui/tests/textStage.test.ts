import { describe, expect, it } from 'vitest'
import { COMMAND_TABLES, type CommandLanguage } from '../src/text/commands'
import { removeFillers } from '../src/text/fillers'
import {
  RuleFileError,
  applyRules,
  compileRules,
  formatRules,
  parseRules,
  readRules,
  type ReplacementRule,
} from '../src/text/replacements'
import { applyTextStage } from '../src/text/stage'

const NBSP = '\u00a0'

function spoken(language: CommandLanguage, text: string): string {
  return applyTextStage(text, { language, rules: null, spokenPunctuation: true, removeFillers: false })
}

// Input as the recogniser writes it (its own commas, full stops and capitals).
const COMMANDS: Record<CommandLanguage, [name: string, heard: string, written: string][]> = {
  es: [
    ['recogniser punctuation around the command', 'Nos vemos mañana, punto y aparte. Un saludo.', 'Nos vemos mañana.\n\nUn saludo.'],
    ['command at the very end', 'Nos vemos mañana, punto y aparte.', 'Nos vemos mañana.\n\n'],
    ['command at the very start', 'Abrir interrogación, qué tal estás, cerrar interrogación.', '¿Qué tal estás?'],
    ['two commands in a row', 'Hola, punto, nueva línea, adiós', 'Hola.\nAdiós'],
    ['longest command first', 'Uno punto y coma dos punto y seguido tres', 'Uno; dos. Tres'],
    ['colon and comma', 'La lista dos puntos pan coma leche', 'La lista: pan, leche'],
    ['escape word', 'Escribe literal coma aquí y literal punto y coma allí', 'Escribe coma aquí y punto y coma allí'],
    ['escape word starting the text', 'Literal coma es una palabra', 'Coma es una palabra'],
    ['word boundaries', 'Hay muchos puntos de vista y comas en el puntero, punto.', 'Hay muchos puntos de vista y comas en el puntero.'],
    ['accents and capitals', 'Hola, Punto Y Aparte. adiós, NUEVA LINEA fin', 'Hola.\n\nAdiós\nFin'],
    ['exclamation', 'Abrir exclamación qué bien cerrar exclamación', '¡Qué bien!'],
    ['¿ after a sentence', 'Hola punto abrir interrogación vienes cerrar interrogación', 'Hola. ¿Vienes?'],
    ['parenthesis keeps the question', 'Abrir paréntesis, ¿qué tal? Cerrar paréntesis.', '(¿Qué tal?)'],
    ['quotes', 'Dijo abrir comillas hola cerrar comillas y se fue', 'Dijo «hola» y se fue'],
    ['hyphen and dash', 'Franco guion alemán guion largo dijo', 'Franco-alemán – dijo'],
    ['ellipsis', 'Pues puntos suspensivos ya veremos', 'Pues… ya veremos'],
  ],
  ca: [
    ['recogniser punctuation around the command', 'Ens veiem demà, punt i a part. Adéu.', 'Ens veiem demà.\n\nAdéu.'],
    ['two commands in a row', 'Hola coma dos punts llista', 'Hola,: llista'],
    ['longest command first', 'U punt i coma dos punt tres', 'U; dos. Tres'],
    ['escape word', 'Literal punt és una paraula', 'Punt és una paraula'],
    ['word boundaries', 'Els punts de vista, punt.', 'Els punts de vista.'],
    ['question and quotes', "Vens signe d'interrogació obrir cometes sí tancar cometes", 'Vens? «Sí»'],
  ],
  en: [
    ['recogniser punctuation around the command', 'See you tomorrow, full stop. New paragraph. Best wishes.', 'See you tomorrow.\n\nBest wishes.'],
    ['command at the very start', 'Open quote. Hello, close quote, she said.', '“Hello” she said.'],
    ['command at the very end', 'Are you coming question mark', 'Are you coming?'],
    ['two commands in a row', 'Wait dash I mean ellipsis no', 'Wait – I mean… no'],
    ['escape word', 'The word literal comma has two ms', 'The word comma has two ms'],
    ['word boundaries', 'Commas and periods matter, period.', 'Commas and periods matter.'],
    ['accents and capitals', 'Hello, New Line, WORLD Exclamation Mark', 'Hello\nWORLD!'],
    ['semicolon written apart', 'One semi-colon two', 'One; two'],
  ],
  fr: [
    ['French spacing', "Tu viens, point d'interrogation. Oui, point d'exclamation", `Tu viens${NBSP}? Oui${NBSP}!`],
    ['quotes inside', 'Il a dit ouvrir les guillemets bonjour fermer les guillemets', `Il a dit «${NBSP}bonjour${NBSP}»`],
    ['colon and semicolon', 'Deux choses deux-points pain point-virgule lait', `Deux choses${NBSP}: pain${NBSP}; lait`],
    ['command at the very end', 'À demain, point à la ligne.', 'À demain.\n\n'],
    ['escape word', 'Le mot littéral virgule', 'Le mot virgule'],
    ['word boundaries', 'Des points de vue, points de suspension', 'Des points de vue…'],
    ['hyphen', "Porte trait d'union fenêtre", 'Porte-fenêtre'],
  ],
  it: [
    ['recogniser punctuation around the command', 'Ci vediamo domani, punto e a capo. Ciao.', 'Ci vediamo domani.\n\nCiao.'],
    ['two commands in a row', 'Vieni punto interrogativo a capo sì', 'Vieni?\nSì'],
    ['escape word', 'La parola letterale virgola', 'La parola virgola'],
    ['word boundaries', 'I puntini e i punti di vista, punto', 'I puntini e i punti di vista.'],
    ['longest command first', 'Uno punto e virgola due', 'Uno; due'],
  ],
  de: [
    ['recogniser punctuation around the command', 'Bis morgen, Punkt. Neuer Absatz. Grüße', 'Bis morgen.\n\nGrüße'],
    ['brackets', 'Das Haus Klammer auf alt Klammer zu steht', 'Das Haus (alt) steht'],
    ['escape word', 'Das Wort wörtlich Komma', 'Das Wort Komma'],
    ['word boundaries', 'Die Punkte und Kommata, Punkt', 'Die Punkte und Kommata.'],
    ['question and quotes', 'Kommst du Fragezeichen Anführungszeichen auf ja Anführungszeichen zu', 'Kommst du? „Ja“'],
  ],
}

describe('spoken commands', () => {
  for (const [language, rows] of Object.entries(COMMANDS) as [CommandLanguage, (typeof COMMANDS)['es']][]) {
    it.each(rows)(`${language}: %s`, (_name, heard, written) => {
      expect(spoken(language, heard)).toBe(written)
    })
  }

  it('leaves the text untouched when spoken punctuation is off', () => {
    const text = 'Hola, punto y aparte. Coma, ¿qué tal?'
    expect(applyTextStage(text, { language: 'es', rules: null, spokenPunctuation: false, removeFillers: false })).toBe(text)
  })

  it('has no command shadowed by another that is the same phrase', () => {
    for (const table of Object.values(COMMAND_TABLES)) {
      const phrases = table.commands.map(([p]) => p.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase())
      expect(new Set(phrases).size).toBe(phrases.length)
    }
  })
})

describe('filler words', () => {
  it.each([
    ['es', 'Bueno, eh, creo que sí.', 'Bueno, creo que sí.'],
    ['es', 'Pues eeeh no sé', 'Pues no sé'],
    ['es', 'Eh, vamos allá. Mmm, vale', 'Vamos allá. Vale'],
    ['es', 'Este, quiero este coche', 'Quiero este coche'],
    ['es', 'Dime, este.', 'Dime.'],
    ['es', 'Hola eh-eh y Ehm', 'Hola eh-eh y'],
    ['en', 'So, um, I think, like, yes', 'So, I think, yes'],
    ['en', 'I like it, uh.', 'I like it.'],
    ['fr', 'Euh, je pense, ben, oui', 'Je pense, oui'],
    ['de', 'Ich, äh, weiß halt nicht', 'Ich, weiß halt nicht'],
    ['it', 'Allora ehm, vieni', 'Allora vieni'],
  ] as [CommandLanguage, string, string][])('%s: %s', (language, heard, written) => {
    expect(removeFillers(heard, language)).toBe(written)
  })

  it('runs after the commands: a filler before a command leaves no trace', () => {
    const stage = { language: 'es' as const, rules: null, spokenPunctuation: true, removeFillers: true }
    expect(applyTextStage('Hola eh coma qué tal, eh, punto', stage)).toBe('Hola, qué tal.')
  })
})

describe('replacement rules', () => {
  const rules: ReplacementRule[] = [
    { heard: 'mi', written: 'MI' },
    { heard: 'mi correo', written: 'pepe@ejemplo.es' },
    { heard: 'Quedra', written: 'QuEdRa' },
    { heard: 'vale', written: '' },
    { heard: 'nuevo párrafo', written: 'punto y aparte' },
    { heard: '   ', written: 'nunca' },
  ]
  const compiled = compileRules(rules)

  it.each([
    ['longest match first, across the recogniser comma', 'Este es mi, correo y mi casa', 'Este es pepe@ejemplo.es y MI casa'],
    ['case and accents ignored, written kept as typed', 'Abre QUÉDRA y quedra', 'Abre QuEdRa y QuEdRa'],
    ['an empty written text deletes the phrase', 'Hola, vale, adiós vale', 'Hola, adiós'],
    ['deleting the first word', 'Vale, nos vemos', 'nos vemos'],
    ['whole words only', 'Mía valeria mis', 'Mía valeria mis'],
    ['no phrase across a line break', 'mi\ncorreo', 'MI\ncorreo'],
  ])('%s', (_name, heard, written) => {
    expect(applyRules(heard, compiled)).toBe(written)
  })

  it('finds the longest of many phrases that share their first words, the first of equal ones', () => {
    // 10 000 rules, all starting "el": each word costs as many steps as its
    // longest phrase has words, not as many as there are rules.
    const many: ReplacementRule[] = [{ heard: 'el uno', written: 'PRIMERO' }]
    for (let i = 0; i < 10_000; i++) many.push({ heard: `el ${i} de ${i % 7}`, written: `E${i}` })
    many.push({ heard: 'El Uno', written: 'nunca: ya hay una igual' })
    const index = compileRules(many)
    expect(applyRules('el 42 de 0, el 42 de 1 y el uno', index)).toBe('E42, el 42 de 1 y PRIMERO')
    expect(applyRules('el, 9999 de 3', index)).toBe('E9999')
  })

  it('applies before the commands, so a rule may write a command', () => {
    const stage = { language: 'es' as const, rules: compiled, spokenPunctuation: true, removeFillers: false }
    expect(applyTextStage('Fin nuevo párrafo hola', stage)).toBe('Fin.\n\nHola')
  })

  it('reads a record without rules, or with damaged ones, as what it can', () => {
    expect(readRules(undefined)).toEqual([])
    expect(readRules('a => b')).toEqual([])
    expect(readRules([{ heard: 'a', written: 'b' }, { heard: 1 }, null, { heard: 'c', written: '', x: 1 }])).toEqual([
      { heard: 'a', written: 'b' },
      { heard: 'c', written: '' },
    ])
  })
})

describe('rules file', () => {
  it('round-trips the rules, empty written text included', () => {
    const rules = [
      { heard: 'mi correo', written: 'pepe@ejemplo.es' },
      { heard: 'vale', written: '' },
      { heard: 'flecha', written: '=> y más' },
      { heard: 'ñandú', written: 'Ñandú «ave»' },
    ]
    expect(parseRules(formatRules(rules))).toEqual(rules)
  })

  it('ignores blank lines, a byte order mark and Windows line ends', () => {
    expect(parseRules('\uFEFFa => b\r\n\r\n  \n c  =>  d e \n')).toEqual([
      { heard: 'a', written: 'b' },
      { heard: 'c', written: 'd e' },
    ])
  })

  it.each([
    ['a line without the arrow', 'a => b\n\nsin flecha\n', 3],
    ['a line without a heard phrase', 'a => b\n => c\n', 2],
    ['a heard phrase without words', '!! => c\n', 1],
  ])('refuses %s, naming its line', (_name, text, line) => {
    let error: unknown
    try {
      parseRules(text)
    } catch (err) {
      error = err
    }
    expect(error).toBeInstanceOf(RuleFileError)
    expect((error as RuleFileError).line).toBe(line)
  })
})
