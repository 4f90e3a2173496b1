import type { Catalogue } from './catalogue'

const ca: Catalogue = {
  app: {
    tagline: 'El teu propi company de dictat · 100% local · privat',
  },
  header: {
    language: 'Idioma',
  },
  status: {
    listening: '🦜 Escoltant… (deixa anar la tecla)',
    transcribing: '✏️ Transcrivint…',
    delivering: '✍️ Enganxant el text al cursor…',
    ready: '🦜 A punt per escoltar',
  },
  model: {
    section: '📋 Model',
    quality: 'Qualitat',
    language: "Idioma d'origen",
    output: 'Sortida',
    vad: 'Filtre VAD (retalla silencis)',
    vad_hint:
      "💡 El VAD detecta la veu i descarta els silencis de l'inici i del final. <strong>Recomanat OFF si dictes frases curtes</strong> (pot tallar paraules del principi). ON si graves àudios llargs.",
    first_download_hint:
      '💡 El primer cop que facis servir un model, es descarrega automàticament. No cal que facis res.',
    keep: 'Mantenir el model a la memòria',
    keep_off: "No (s'allibera després de cada dictat)",
    keep_5m: '5 minuts',
    keep_30m: '30 minuts',
    keep_always: 'Sempre',
    keep_hint:
      "💡 Un model ja carregat respon a l'instant; es carrega mentre parles i s'allibera després d'aquest temps sense ús.",
  },
  behavior: {
    section: '🎛️ Comportament',
    ptt_key: "Tecla d'activació",
    ptt_hint:
      "💡 Mantén premuda aquesta tecla i parla. Deixa-la anar per transcriure. El text s'enganxa allà on tinguis el cursor.",
    clipboard: 'Copiar al porta-retalls',
    autotype: 'Enganxar automàticament després de transcriure',
    paste_shortcut: 'Drecera per enganxar',
    paste_shortcut_auto: "Automàtic (segons l'aplicació)",
    typewriter: "Efecte màquina d'escriure",
    show_status_tags: "Mostrar les etiquetes d'estat a dalt",
    status_tags_hint:
      '💡 Bàner superior "🦜 Escoltant…" i "✏️ Transcrivint…". Desactiva\'l si prefereixes una interfície més minimalista.',
  },
  microphone: {
    label: 'Micròfon',
    system_default: 'Predeterminat del sistema',
    no_voice: 'No s\'ha sentit cap veu',
  },
  vocabulary: {
    section: '📝 Vocabulari personalitzat',
    placeholder:
      "Paraules tècniques, noms propis i signes perquè el model els reconegui millor.\nEx.: 'Irune Calvet, Bruno Escalante, Com va? Perfecte!'",
    hint: "💡 Orienta el model Whisper cap a la teva jerga + signes de puntuació. <strong>NO s'afegeix al text final</strong>, només ajuda a transcriure millor.",
  },
  autotext: {
    section: '✨ Text automàtic',
    prefix_label: "Prefix (s'afegeix a l'inici del text transcrit)",
    prefix_placeholder: "Ex.: 'Ets un assistent útil. Respon:'",
    suffix_label: "Sufix (s'afegeix al final)",
    suffix_placeholder: "Ex.: 'Respon en 3 frases com a màxim.'",
    hint: "💡 Útil si dictes per a una IA i vols afegir automàticament un prompt fix a l'inici o al final.",
  },
  system: {
    section: '⚙️ Sistema',
    autolaunch: 'Iniciar Quedra en obrir la sessió del sistema',
    autolaunch_hint: "Per no haver d'obrir l'aplicació cada cop que engegues l'ordinador.",
    autoupdate: 'Comprovar les actualitzacions automàticament',
    autoupdate_hint:
      'En arrencar, Quedra consulta updates.quedra.app. Si hi ha una versió nova, la descarrega + instal·la amb la teva confirmació.',
    check_updates: '🔄 Cercar actualitzacions ara',
    checking: '⏳ Cercant…',
    downloading: '⬇ Descarregant…',
    package_managed:
      "Aquesta còpia de Quedra la va instal·lar el gestor de paquets del sistema: les actualitzacions arriben a través d'ell.",
    update_offer: 'Nova versió disponible:',
    install: 'Instal·la',
  },
  test_recording: {
    section: '🎤 Última transcripció',
    test: '🦜 Provar gravació 5s',
    recording: '🦜 Gravant...',
    empty_hint: 'Prem "Provar gravació 5s" a sota o mantén premuda la tecla PTT per dictar',
    autosave_hint: 'Els canvis es desen automàticament quan canvies qualsevol opció',
  },
  history: {
    section: '🕘 Historial',
    retention: 'Desar dictats',
    retention_off: 'No desar',
    retention_50: 'Els últims 50',
    retention_500: 'Els últims 500',
    search: "Cerca a l'historial…",
    empty: 'Encara no hi ha dictats desats.',
    no_match: 'Cap dictat coincideix amb la cerca.',
    copy: '📋 Copiar',
    paste_again: 'tornar a enganxar',
    clear: "Esborrar l'historial",
    damaged: "El fitxer de l'historial estava malmès i s'ha apartat com a {path}; comença un historial nou.",
    hint: '💡 Es desa a la teva carpeta de dades, només en aquest ordinador.',
  },
}

export default ca
