// Spoken punctuation: the commands of each recognition language, as data.
// A command is a phrase; saying it writes its marks in place of the words
// (and of the punctuation the recogniser put around them). The window shows
// these tables as the help table, so each entry is one row.

/** Every mark a command can write. */
export type MarkId =
  | 'comma'
  | 'period'
  | 'colon'
  | 'semicolon'
  | 'question'
  | 'exclamation'
  | 'openQuestion'
  | 'openExclamation'
  | 'openParen'
  | 'closeParen'
  | 'openQuote'
  | 'closeQuote'
  | 'hyphen'
  | 'dash'
  | 'ellipsis'
  | 'newLine'
  | 'paragraph'

/** How a mark sits between the words: "attach" touches the word, "space" keeps one blank. */
export type Side = 'attach' | 'space'

export interface Mark {
  text: string
  before: Side
  after: Side
  /** The next word starts with a capital. */
  capital?: boolean
}

const MARKS: Readonly<Record<MarkId, Mark>> = {
  comma: { text: ',', before: 'attach', after: 'space' },
  period: { text: '.', before: 'attach', after: 'space', capital: true },
  colon: { text: ':', before: 'attach', after: 'space' },
  semicolon: { text: ';', before: 'attach', after: 'space' },
  question: { text: '?', before: 'attach', after: 'space', capital: true },
  exclamation: { text: '!', before: 'attach', after: 'space', capital: true },
  openQuestion: { text: '¿', before: 'space', after: 'attach' },
  openExclamation: { text: '¡', before: 'space', after: 'attach' },
  openParen: { text: '(', before: 'space', after: 'attach' },
  closeParen: { text: ')', before: 'attach', after: 'space' },
  openQuote: { text: '“', before: 'space', after: 'attach' },
  closeQuote: { text: '”', before: 'attach', after: 'space' },
  hyphen: { text: '-', before: 'attach', after: 'attach' },
  dash: { text: '–', before: 'space', after: 'space' },
  ellipsis: { text: '…', before: 'attach', after: 'space' },
  newLine: { text: '\n', before: 'attach', after: 'attach', capital: true },
  paragraph: { text: '\n\n', before: 'attach', after: 'attach', capital: true },
}

/** The recognition languages that have spoken commands. */
export type CommandLanguage = 'es' | 'ca' | 'en' | 'fr' | 'it' | 'de'

export interface CommandTable {
  /** Said before a command, writes the command's words instead ("literal coma" → "coma"). */
  escape: string
  /** Phrase → the marks it writes, in the order shown in the help table. */
  commands: ReadonlyArray<readonly [phrase: string, marks: readonly MarkId[]]>
  /** Marks written differently in this language (quotes, French spacing). */
  marks?: Partial<Record<MarkId, Partial<Mark>>>
}

// French: a no-break space (U+00A0) before ? ! : ; » and after «, so the mark
// never starts a line on its own.
const NBSP = '\u00a0'

export const COMMAND_TABLES: Readonly<Record<CommandLanguage, CommandTable>> = {
  es: {
    escape: 'literal',
    commands: [
      ['coma', ['comma']],
      ['punto', ['period']],
      ['punto y seguido', ['period']],
      ['punto y aparte', ['period', 'paragraph']],
      ['punto final', ['period']],
      ['nuevo párrafo', ['paragraph']],
      ['nueva línea', ['newLine']],
      ['salto de línea', ['newLine']],
      ['dos puntos', ['colon']],
      ['punto y coma', ['semicolon']],
      ['abrir interrogación', ['openQuestion']],
      ['cerrar interrogación', ['question']],
      ['signo de interrogación', ['question']],
      ['abrir exclamación', ['openExclamation']],
      ['cerrar exclamación', ['exclamation']],
      ['signo de exclamación', ['exclamation']],
      ['abrir paréntesis', ['openParen']],
      ['cerrar paréntesis', ['closeParen']],
      ['abrir comillas', ['openQuote']],
      ['cerrar comillas', ['closeQuote']],
      ['guion', ['hyphen']],
      ['guion largo', ['dash']],
      ['puntos suspensivos', ['ellipsis']],
    ],
    marks: { openQuote: { text: '«' }, closeQuote: { text: '»' } },
  },
  ca: {
    escape: 'literal',
    commands: [
      ['coma', ['comma']],
      ['punt', ['period']],
      ['punt i seguit', ['period']],
      ['punt i a part', ['period', 'paragraph']],
      ['punt final', ['period']],
      ['nou paràgraf', ['paragraph']],
      ['nova línia', ['newLine']],
      ['salt de línia', ['newLine']],
      ['dos punts', ['colon']],
      ['punt i coma', ['semicolon']],
      ["obrir interrogant", ['openQuestion']],
      ['tancar interrogant', ['question']],
      ["signe d'interrogació", ['question']],
      ["obrir exclamació", ['openExclamation']],
      ['tancar exclamació', ['exclamation']],
      ["signe d'exclamació", ['exclamation']],
      ['obrir parèntesi', ['openParen']],
      ['tancar parèntesi', ['closeParen']],
      ['obrir cometes', ['openQuote']],
      ['tancar cometes', ['closeQuote']],
      ['guionet', ['hyphen']],
      ['guió', ['dash']],
      ['punts suspensius', ['ellipsis']],
    ],
    marks: { openQuote: { text: '«' }, closeQuote: { text: '»' } },
  },
  en: {
    escape: 'literal',
    commands: [
      ['comma', ['comma']],
      ['period', ['period']],
      ['full stop', ['period']],
      ['new paragraph', ['paragraph']],
      ['new line', ['newLine']],
      ['colon', ['colon']],
      ['semicolon', ['semicolon']],
      ['semi colon', ['semicolon']],
      ['question mark', ['question']],
      ['exclamation mark', ['exclamation']],
      ['exclamation point', ['exclamation']],
      ['open parenthesis', ['openParen']],
      ['close parenthesis', ['closeParen']],
      ['open quote', ['openQuote']],
      ['close quote', ['closeQuote']],
      ['open quotes', ['openQuote']],
      ['close quotes', ['closeQuote']],
      ['hyphen', ['hyphen']],
      ['dash', ['dash']],
      ['ellipsis', ['ellipsis']],
    ],
  },
  fr: {
    escape: 'littéral',
    commands: [
      ['virgule', ['comma']],
      ['point', ['period']],
      ['point final', ['period']],
      ['point à la ligne', ['period', 'paragraph']],
      ['nouveau paragraphe', ['paragraph']],
      ['à la ligne', ['newLine']],
      ['nouvelle ligne', ['newLine']],
      ['deux-points', ['colon']],
      ['point-virgule', ['semicolon']],
      ["point d'interrogation", ['question']],
      ["point d'exclamation", ['exclamation']],
      ['ouvrir la parenthèse', ['openParen']],
      ['fermer la parenthèse', ['closeParen']],
      ['ouvrir les guillemets', ['openQuote']],
      ['fermer les guillemets', ['closeQuote']],
      ["trait d'union", ['hyphen']],
      ['tiret', ['dash']],
      ['points de suspension', ['ellipsis']],
    ],
    marks: {
      question: { text: NBSP + '?' },
      exclamation: { text: NBSP + '!' },
      colon: { text: NBSP + ':' },
      semicolon: { text: NBSP + ';' },
      openQuote: { text: '«' + NBSP },
      closeQuote: { text: NBSP + '»' },
    },
  },
  it: {
    escape: 'letterale',
    commands: [
      ['virgola', ['comma']],
      ['punto', ['period']],
      ['punto e a capo', ['period', 'paragraph']],
      ['nuovo paragrafo', ['paragraph']],
      ['a capo', ['newLine']],
      ['nuova riga', ['newLine']],
      ['due punti', ['colon']],
      ['punto e virgola', ['semicolon']],
      ['punto interrogativo', ['question']],
      ['punto esclamativo', ['exclamation']],
      ['apri parentesi', ['openParen']],
      ['chiudi parentesi', ['closeParen']],
      ['aperta parentesi', ['openParen']],
      ['chiusa parentesi', ['closeParen']],
      ['apri virgolette', ['openQuote']],
      ['chiudi virgolette', ['closeQuote']],
      ['trattino', ['hyphen']],
      ['lineetta', ['dash']],
      ['puntini di sospensione', ['ellipsis']],
    ],
  },
  de: {
    escape: 'wörtlich',
    commands: [
      ['Komma', ['comma']],
      ['Punkt', ['period']],
      ['neuer Absatz', ['paragraph']],
      ['neue Zeile', ['newLine']],
      ['Doppelpunkt', ['colon']],
      ['Semikolon', ['semicolon']],
      ['Strichpunkt', ['semicolon']],
      ['Fragezeichen', ['question']],
      ['Ausrufezeichen', ['exclamation']],
      ['Klammer auf', ['openParen']],
      ['Klammer zu', ['closeParen']],
      ['Anführungszeichen auf', ['openQuote']],
      ['Anführungszeichen zu', ['closeQuote']],
      ['Bindestrich', ['hyphen']],
      ['Gedankenstrich', ['dash']],
      ['Auslassungspunkte', ['ellipsis']],
    ],
    marks: { openQuote: { text: '„' }, closeQuote: { text: '“' } },
  },
}

export function isCommandLanguage(code: string): code is CommandLanguage {
  return Object.hasOwn(COMMAND_TABLES, code)
}

/** A mark as written in `language`. */
export function markOf(language: CommandLanguage, id: MarkId): Mark {
  return { ...MARKS[id], ...COMMAND_TABLES[language].marks?.[id] }
}

/** What the help table shows for a command's marks: "¶" for a paragraph, "↵" for a line. */
export function shownMarks(language: CommandLanguage, marks: readonly MarkId[]): string {
  return marks
    .map((id) => {
      if (id === 'paragraph') return '¶'
      if (id === 'newLine') return '↵'
      return markOf(language, id).text.trim()
    })
    .join(' ')
}
