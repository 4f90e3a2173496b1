import type { Catalogue } from './catalogue'

const en: Catalogue = {
  app: {
    tagline: 'Your own dictation companion · 100% local · private',
  },
  header: {
    language: 'Language',
  },
  status: {
    listening: '🦜 Listening… (release key)',
    transcribing: '✏️ Transcribing…',
    delivering: '✍️ Pasting text at cursor…',
    ready: '🦜 Ready to listen',
  },
  model: {
    section: '📋 Model',
    quality: 'Quality',
    language: 'Source language',
    output: 'Output',
    vad: 'VAD filter (trim silences)',
    vad_hint:
      '💡 VAD detects voice and trims silences at start/end. <strong>Recommended OFF for short phrases</strong> (it may cut starting words). ON for long audio.',
    first_download_hint:
      '💡 The first time you use a model it downloads automatically. Nothing to do on your side.',
    keep: 'Keep the model in memory',
    keep_off: 'No (freed after every dictation)',
    keep_5m: '5 minutes',
    keep_30m: '30 minutes',
    keep_always: 'Always',
    keep_hint:
      '💡 A loaded model answers at once; it loads while you speak and is freed after this long without use.',
  },
  behavior: {
    section: '🎛️ Behavior',
    ptt_key: 'Activation key',
    ptt_hint:
      '💡 Hold this key and speak. Release to transcribe. The text is pasted wherever your cursor is.',
    clipboard: 'Copy to clipboard',
    autotype: 'Auto-paste after transcribing',
    paste_shortcut: 'Paste shortcut',
    paste_shortcut_auto: 'Automatic (by application)',
    typewriter: 'Typewriter effect',
    show_status_tags: 'Show status tags at top',
    status_tags_hint:
      '💡 Top banner "🦜 Listening…" and "✏️ Transcribing…". Turn off for a more minimal UI.',
  },
  microphone: {
    label: 'Microphone',
    system_default: 'System default',
    no_voice: 'No voice was heard',
  },
  vocabulary: {
    section: '📝 Custom vocabulary',
    placeholder:
      "Technical words, proper nouns, punctuation marks so the model recognises them better.\nE.g.: 'Irune Calvet, Bruno Escalante, How's it going?'",
    hint: "💡 Biases the Whisper model towards your jargon + punctuation. <strong>It's NOT added to the final text</strong>, only helps transcribe better.",
  },
  autotext: {
    section: '✨ Auto text',
    prefix_label: 'Prefix (added at the start of transcribed text)',
    prefix_placeholder: "E.g.: 'You are a helpful assistant. Reply:'",
    suffix_label: 'Suffix (added at the end)',
    suffix_placeholder: "E.g.: 'Reply in 3 sentences max.'",
    hint: '💡 Useful if you dictate for an AI and want to add a fixed prompt at the start or end automatically.',
  },
  system: {
    section: '⚙️ System',
    autolaunch: 'Launch Quedra at OS login',
    autolaunch_hint: "So you don't have to open the app every time you start your computer.",
    autoupdate: 'Check for updates automatically',
    autoupdate_hint:
      "On launch, Quedra checks updates.quedra.app. If there's a new version, it downloads + installs with your confirmation.",
    check_updates: '🔄 Check for updates now',
    checking: '⏳ Checking…',
    downloading: '⬇ Downloading…',
    package_managed:
      "This copy of Quedra was installed by the system's package manager: updates come through it.",
    update_offer: 'New version available:',
    install: 'Install',
  },
  test_recording: {
    section: '🎤 Last transcription',
    test: '🦜 Test recording 5s',
    recording: '🦜 Recording...',
    empty_hint: 'Click "Test recording 5s" below or hold the PTT key to dictate',
    autosave_hint: 'Changes are saved automatically when you change any option',
  },
  history: {
    section: '🕘 History',
    retention: 'Keep dictations',
    retention_off: "Don't keep",
    retention_50: 'The last 50',
    retention_500: 'The last 500',
    search: 'Search the history…',
    empty: 'No dictations kept yet.',
    no_match: 'No dictation matches the search.',
    copy: '📋 Copy',
    paste_again: 'paste again',
    clear: 'Clear history',
    damaged: 'The history file was damaged and has been moved aside as {path}; a new history starts.',
    hint: '💡 Kept in your data folder, on this computer only.',
  },
}

export default en
