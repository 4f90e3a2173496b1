import type { Catalogue } from './catalogue'

const de: Catalogue = {
  app: {
    tagline: 'Dein eigener Diktierbegleiter · 100 % lokal · privat',
  },
  header: {
    language: 'Sprache',
  },
  status: {
    listening: '🦜 Höre zu… (Taste loslassen)',
    transcribing: '✏️ Transkribiere…',
    delivering: '✍️ Füge Text am Cursor ein…',
    ready: '🦜 Bereit zum Zuhören',
  },
  model: {
    section: '📋 Modell',
    quality: 'Qualität',
    language: 'Ausgangssprache',
    output: 'Ausgabe',
    vad: 'VAD-Filter (entfernt Stille)',
    vad_hint:
      '💡 VAD erkennt Sprache und entfernt Stille am Anfang und Ende. <strong>Empfohlen: AUS, wenn du kurze Sätze diktierst</strong> (es kann Wörter am Anfang abschneiden). AN für lange Aufnahmen.',
    first_download_hint:
      '💡 Wenn du ein Modell zum ersten Mal verwendest, wird es automatisch heruntergeladen. Du musst nichts weiter tun.',
    keep: 'Modell im Speicher halten',
    keep_off: 'Nein (nach jedem Diktat freigegeben)',
    keep_5m: '5 Minuten',
    keep_30m: '30 Minuten',
    keep_always: 'Immer',
    keep_hint:
      '💡 Ein geladenes Modell antwortet sofort; es lädt, während Sie sprechen, und wird nach dieser Zeit ohne Nutzung freigegeben.',
  },
  behavior: {
    section: '🎛️ Verhalten',
    ptt_key: 'Aktivierungstaste',
    ptt_hint:
      '💡 Halte diese Taste gedrückt und sprich. Lass sie los, um zu transkribieren. Der Text wird dort eingefügt, wo dein Cursor steht.',
    clipboard: 'In die Zwischenablage kopieren',
    autotype: 'Nach dem Transkribieren automatisch einfügen',
    paste_shortcut: 'Tastenkürzel zum Einfügen',
    paste_shortcut_auto: 'Automatisch (je nach Anwendung)',
    typewriter: 'Schreibmaschinen-Effekt',
    show_status_tags: 'Statusanzeige oben einblenden',
    status_tags_hint:
      '💡 Banner oben „🦜 Höre zu…“ und „✏️ Transkribiere…“. Schalte es aus, wenn du eine schlichtere Oberfläche magst.',
  },
  microphone: {
    label: 'Mikrofon',
    system_default: 'Systemstandard',
    no_voice: 'Keine Stimme gehört',
  },
  vocabulary: {
    section: '📝 Eigenes Vokabular',
    placeholder:
      "Fachbegriffe, Eigennamen, Satzzeichen, damit das Modell sie besser erkennt.\nZ. B.: 'Irune Calvet, Bruno Escalante, Wie geht's? Perfekt!'",
    hint: '💡 Lenkt das Whisper-Modell auf deinen Fachjargon + Satzzeichen. <strong>Wird NICHT in den fertigen Text übernommen</strong>, hilft nur beim besseren Transkribieren.',
  },
  autotext: {
    section: '✨ Automatischer Text',
    prefix_label: 'Präfix (wird am Anfang des transkribierten Texts eingefügt)',
    prefix_placeholder: "Z. B.: 'Du bist ein hilfreicher Assistent. Antworte:'",
    suffix_label: 'Suffix (wird am Ende angehängt)',
    suffix_placeholder: "Z. B.: 'Antworte in höchstens 3 Sätzen.'",
    hint: '💡 Praktisch, wenn du für eine KI diktierst und automatisch einen festen Prompt am Anfang oder Ende anfügen möchtest.',
  },
  system: {
    section: '⚙️ System',
    autolaunch: 'Quedra bei der Anmeldung starten',
    autolaunch_hint: 'Damit du die App nicht jedes Mal öffnen musst, wenn du den Computer startest.',
    autoupdate: 'Automatisch nach Updates suchen',
    autoupdate_hint:
      'Beim Start prüft Quedra updates.quedra.app. Gibt es eine neue Version, wird sie mit deiner Bestätigung heruntergeladen + installiert.',
    check_updates: '🔄 Jetzt nach Updates suchen',
    checking: '⏳ Suche…',
    downloading: '⬇ Wird heruntergeladen…',
    package_managed:
      'Diese Kopie von Quedra wurde von der Paketverwaltung des Systems installiert: Aktualisierungen kommen über sie.',
    update_offer: 'Neue Version verfügbar:',
    install: 'Installieren',
  },
  test_recording: {
    section: '🎤 Letzte Transkription',
    test: '🦜 Testaufnahme 5 s',
    recording: '🦜 Aufnahme läuft...',
    empty_hint:
      'Klicke unten auf „Testaufnahme 5 s“ oder halte die PTT-Taste gedrückt, um zu diktieren',
    autosave_hint: 'Änderungen werden automatisch gespeichert, sobald du eine Option änderst',
  },
  history: {
    section: '🕘 Verlauf',
    retention: 'Diktate behalten',
    retention_off: 'Nicht behalten',
    retention_50: 'Die letzten 50',
    retention_500: 'Die letzten 500',
    search: 'Im Verlauf suchen…',
    empty: 'Noch keine Diktate gespeichert.',
    no_match: 'Kein Diktat passt zur Suche.',
    copy: '📋 Kopieren',
    paste_again: 'erneut einfügen',
    clear: 'Verlauf löschen',
    damaged: 'Die Verlaufsdatei war beschädigt und wurde als {path} beiseitegelegt; ein neuer Verlauf beginnt.',
    hint: '💡 Im Datenordner gespeichert, nur auf diesem Computer.',
  },
}

export default de
