// The shape every language catalogue has: namespace, then name, then text.
// Writing it out lets the compiler catch a missing or misspelt key in any of
// the six catalogues; tests/i18n.test.ts checks the same at run time.
export interface Catalogue {
  app: { tagline: string }
  header: { language: string }
  status: { listening: string; transcribing: string; delivering: string; ready: string }
  model: {
    section: string
    quality: string
    language: string
    output: string
    vad: string
    vad_hint: string
    first_download_hint: string
    keep: string
    keep_off: string
    keep_5m: string
    keep_30m: string
    keep_always: string
    keep_hint: string
  }
  behavior: {
    section: string
    ptt_key: string
    ptt_hint: string
    clipboard: string
    autotype: string
    paste_shortcut: string
    paste_shortcut_auto: string
    typewriter: string
    show_status_tags: string
    status_tags_hint: string
  }
  microphone: { label: string; system_default: string; no_voice: string }
  vocabulary: { section: string; placeholder: string; hint: string }
  autotext: {
    section: string
    prefix_label: string
    prefix_placeholder: string
    suffix_label: string
    suffix_placeholder: string
    hint: string
  }
  system: {
    section: string
    autolaunch: string
    autolaunch_hint: string
    autoupdate: string
    autoupdate_hint: string
    check_updates: string
    checking: string
    downloading: string
    package_managed: string
    update_offer: string
    install: string
  }
  test_recording: {
    section: string
    test: string
    recording: string
    empty_hint: string
    autosave_hint: string
  }
  history: {
    section: string
    retention: string
    retention_off: string
    retention_50: string
    retention_500: string
    search: string
    empty: string
    no_match: string
    copy: string
    paste_again: string
    clear: string
    damaged: string
    hint: string
  }
}

/** The only keys whose texts are inserted as markup (each has a bold passage). */
export const MARKUP_KEYS: readonly string[] = [
  'model.vad_hint',
  'behavior.status_tags_hint',
  'vocabulary.hint',
]
