import type { Catalogue } from './catalogue'

const fr: Catalogue = {
  app: {
    tagline: 'Votre propre compagnon de dictée · 100 % local · privé',
  },
  header: {
    language: 'Langue',
  },
  status: {
    listening: '🦜 Écoute en cours… (relâchez la touche)',
    transcribing: '✏️ Transcription en cours…',
    delivering: '✍️ Collage du texte au curseur…',
    ready: '🦜 Prêt à écouter',
  },
  model: {
    section: '📋 Modèle',
    quality: 'Qualité',
    language: 'Langue source',
    output: 'Sortie',
    vad: 'Filtre VAD (supprime les silences)',
    vad_hint:
      '💡 Le VAD détecte la voix et supprime les silences au début et à la fin. <strong>OFF conseillé si vous dictez des phrases courtes</strong> (il peut couper les premiers mots). ON pour les longs enregistrements.',
    first_download_hint:
      "💡 La première fois que vous utilisez un modèle, il est téléchargé automatiquement. Vous n'avez rien à faire.",
    keep: 'Garder le modèle en mémoire',
    keep_off: 'Non (libéré après chaque dictée)',
    keep_5m: '5 minutes',
    keep_30m: '30 minutes',
    keep_always: 'Toujours',
    keep_hint:
      '💡 Un modèle déjà chargé répond aussitôt ; il se charge pendant que vous parlez et est libéré après ce délai sans usage.',
  },
  behavior: {
    section: '🎛️ Comportement',
    ptt_key: "Touche d'activation",
    ptt_hint:
      '💡 Maintenez cette touche enfoncée et parlez. Relâchez-la pour transcrire. Le texte est collé là où se trouve votre curseur.',
    clipboard: 'Copier dans le presse-papiers',
    autotype: 'Coller automatiquement après la transcription',
    paste_shortcut: 'Raccourci pour coller',
    paste_shortcut_auto: "Automatique (selon l'application)",
    typewriter: 'Effet machine à écrire',
    show_status_tags: "Afficher les étiquettes d'état en haut",
    status_tags_hint:
      '💡 Bandeau supérieur « 🦜 Écoute en cours… » et « ✏️ Transcription en cours… ». Désactivez-le si vous préférez une interface plus épurée.',
  },
  microphone: {
    label: 'Microphone',
    system_default: 'Par défaut du système',
    no_voice: 'Aucune voix n\'a été entendue',
  },
  vocabulary: {
    section: '📝 Vocabulaire personnalisé',
    placeholder:
      "Mots techniques, noms propres, signes de ponctuation, pour que le modèle les reconnaisse mieux.\nEx. : 'Irune Calvet, Bruno Escalante, Ça va ? Parfait !'",
    hint: "💡 Oriente le modèle Whisper vers votre jargon + vos signes de ponctuation. <strong>Ce n'est PAS ajouté au texte final</strong>, cela aide seulement à mieux transcrire.",
  },
  autotext: {
    section: '✨ Texte automatique',
    prefix_label: 'Préfixe (ajouté au début du texte transcrit)',
    prefix_placeholder: "Ex. : 'Tu es un assistant utile. Réponds :'",
    suffix_label: 'Suffixe (ajouté à la fin)',
    suffix_placeholder: "Ex. : 'Réponds en 3 phrases maximum.'",
    hint: '💡 Pratique si vous dictez pour une IA et souhaitez ajouter automatiquement un prompt fixe au début ou à la fin.',
  },
  system: {
    section: '⚙️ Système',
    autolaunch: "Lancer Quedra à l'ouverture de session",
    autolaunch_hint: "Pour ne pas avoir à ouvrir l'application à chaque démarrage de l'ordinateur.",
    autoupdate: 'Rechercher automatiquement les mises à jour',
    autoupdate_hint:
      "Au lancement, Quedra consulte updates.quedra.app. S'il existe une nouvelle version, elle est téléchargée + installée avec votre confirmation.",
    check_updates: '🔄 Vérifier les mises à jour maintenant',
    checking: '⏳ Recherche…',
    downloading: '⬇ Téléchargement…',
    package_managed:
      'Cette copie de Quedra a été installée par le gestionnaire de paquets du système : les mises à jour arrivent par lui.',
    update_offer: 'Nouvelle version disponible :',
    install: 'Installer',
  },
  test_recording: {
    section: '🎤 Dernière transcription',
    test: "🦜 Tester l'enregistrement 5 s",
    recording: '🦜 Enregistrement...',
    empty_hint:
      "Cliquez sur « Tester l'enregistrement 5 s » ci-dessous ou maintenez la touche PTT pour dicter",
    autosave_hint: 'Les modifications sont enregistrées automatiquement dès que vous changez une option',
  },
  history: {
    section: '🕘 Historique',
    retention: 'Conserver les dictées',
    retention_off: 'Ne pas conserver',
    retention_50: 'Les 50 dernières',
    retention_500: 'Les 500 dernières',
    search: "Rechercher dans l'historique…",
    empty: 'Aucune dictée conservée pour le moment.',
    no_match: 'Aucune dictée ne correspond à la recherche.',
    copy: '📋 Copier',
    paste_again: 'coller à nouveau',
    clear: "Effacer l'historique",
    damaged: "Le fichier de l'historique était endommagé et a été mis de côté sous {path} ; un nouvel historique commence.",
    hint: '💡 Conservé dans votre dossier de données, sur cet ordinateur uniquement.',
  },
}

export default fr
