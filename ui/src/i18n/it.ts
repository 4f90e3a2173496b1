import type { Catalogue } from './catalogue'

const it: Catalogue = {
  app: {
    tagline: 'Il tuo compagno di dettatura personale · 100% locale · privato',
  },
  header: {
    language: 'Lingua',
  },
  status: {
    listening: '🦜 In ascolto… (rilascia il tasto)',
    transcribing: '✏️ Trascrizione in corso…',
    delivering: '✍️ Inserimento del testo al cursore…',
    ready: '🦜 Pronto ad ascoltare',
  },
  model: {
    section: '📋 Modello',
    quality: 'Qualità',
    language: 'Lingua di origine',
    output: 'Uscita',
    vad: 'Filtro VAD (taglia i silenzi)',
    vad_hint:
      "💡 Il VAD rileva la voce e scarta i silenzi all'inizio e alla fine. <strong>Consigliato OFF se detti frasi brevi</strong> (può tagliare le prime parole). ON se registri audio lunghi.",
    first_download_hint:
      '💡 La prima volta che usi un modello, viene scaricato automaticamente. Non devi fare nulla.',
    keep: 'Mantieni il modello in memoria',
    keep_off: 'No (liberato dopo ogni dettatura)',
    keep_5m: '5 minuti',
    keep_30m: '30 minuti',
    keep_always: 'Sempre',
    keep_hint:
      '💡 Un modello già caricato risponde subito; si carica mentre parli e viene liberato dopo questo tempo senza uso.',
  },
  behavior: {
    section: '🎛️ Comportamento',
    ptt_key: 'Tasto di attivazione',
    ptt_hint:
      '💡 Tieni premuto questo tasto e parla. Rilascialo per trascrivere. Il testo viene incollato dove si trova il cursore.',
    clipboard: 'Copia negli appunti',
    autotype: 'Incolla automaticamente dopo la trascrizione',
    paste_shortcut: 'Scorciatoia per incollare',
    paste_shortcut_auto: "Automatico (secondo l'applicazione)",
    typewriter: 'Effetto macchina da scrivere',
    show_status_tags: 'Mostra le etichette di stato in alto',
    status_tags_hint:
      "💡 Banner in alto \"🦜 In ascolto…\" e \"✏️ Trascrizione in corso…\". Disattivalo se preferisci un'interfaccia più essenziale.",
  },
  microphone: {
    label: 'Microfono',
    system_default: 'Predefinito di sistema',
    no_voice: 'Non si è sentita nessuna voce',
  },
  vocabulary: {
    section: '📝 Vocabolario personalizzato',
    placeholder:
      "Parole tecniche, nomi propri, segni di punteggiatura perché il modello li riconosca meglio.\nEs.: 'Irune Calvet, Bruno Escalante, Come va? Perfetto!'",
    hint: '💡 Orienta il modello Whisper verso il tuo gergo + segni di punteggiatura. <strong>NON viene aggiunto al testo finale</strong>, aiuta solo a trascrivere meglio.',
  },
  autotext: {
    section: '✨ Testo automatico',
    prefix_label: "Prefisso (aggiunto all'inizio del testo trascritto)",
    prefix_placeholder: "Es.: 'Sei un assistente utile. Rispondi:'",
    suffix_label: 'Suffisso (aggiunto alla fine)',
    suffix_placeholder: "Es.: 'Rispondi in massimo 3 frasi.'",
    hint: "💡 Utile se detti per un'IA e vuoi aggiungere automaticamente un prompt fisso all'inizio o alla fine.",
  },
  system: {
    section: '⚙️ Sistema',
    autolaunch: "Avvia Quedra all'accesso al sistema",
    autolaunch_hint: "Così non devi aprire l'app ogni volta che accendi il computer.",
    autoupdate: 'Controlla gli aggiornamenti automaticamente',
    autoupdate_hint:
      "All'avvio Quedra controlla updates.quedra.app. Se c'è una nuova versione, la scarica + installa con la tua conferma.",
    check_updates: '🔄 Cerca aggiornamenti ora',
    checking: '⏳ Ricerca…',
    downloading: '⬇ Download in corso…',
    package_managed:
      'Questa copia di Quedra è stata installata dal gestore di pacchetti del sistema: gli aggiornamenti arrivano tramite esso.',
    update_offer: 'Nuova versione disponibile:',
    install: 'Installa',
  },
  test_recording: {
    section: '🎤 Ultima trascrizione',
    test: '🦜 Prova registrazione 5s',
    recording: '🦜 Registrazione...',
    empty_hint: 'Premi "Prova registrazione 5s" qui sotto o tieni premuto il tasto PTT per dettare',
    autosave_hint: "Le modifiche vengono salvate automaticamente quando cambi un'opzione",
  },
  history: {
    section: '🕘 Cronologia',
    retention: 'Conserva i dettati',
    retention_off: 'Non conservare',
    retention_50: 'Gli ultimi 50',
    retention_500: 'Gli ultimi 500',
    search: 'Cerca nella cronologia…',
    empty: 'Ancora nessun dettato conservato.',
    no_match: 'Nessun dettato corrisponde alla ricerca.',
    copy: '📋 Copia',
    paste_again: 'incolla di nuovo',
    clear: 'Cancella cronologia',
    damaged: 'Il file della cronologia era danneggiato ed è stato spostato come {path}; inizia una nuova cronologia.',
    hint: '💡 Conservata nella tua cartella dati, solo su questo computer.',
  },
}

export default it
