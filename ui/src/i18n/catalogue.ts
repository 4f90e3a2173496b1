// The shape every language catalogue has: namespace, then name, then text.
// Writing it out lets the compiler catch a missing or misspelt key in any of
// the six catalogues; tests/i18n.test.ts checks the same at run time.
export interface Catalogue {
  app: { tagline: string }
  header: { language: string }
  status: {
    listening: string
    listening_toggle: string
    transcribing: string
    delivering: string
    ready: string
  }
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
    window: string
    window_fitted: string
    window_full: string
    window_hint: string
    language_not_covered: string
    english_only_language: string
    output_whisper_only: string
    files_title: string
    files_none: string
    files_total: string
    files_delete: string
    files_deleting: string
    files_delete_yes: string
    files_delete_no: string
    files_delete_confirm: string
    files_delete_downloading: string
    files_delete_in_use: string
    files_deleted: string
    files_delete_failed: string
    files_download: string
    files_downloading: string
    files_download_again: string
    files_download_failed: string
    files_check_failed: string
    files_not_downloaded: string
  }
  behavior: {
    section: string
    ptt_key: string
    ptt_source: string
    ptt_source_auto: string
    ptt_source_xinput2: string
    ptt_source_evdev: string
    ptt_source_portal: string
    ptt_source_binding: string
    shortcut_bound: string
    shortcut_binding: string
    shortcut_failed: string
    shortcut_change: string
    ptt_mode: string
    ptt_mode_hold: string
    ptt_mode_toggle: string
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
  options: {
    select_placeholder: string
    model_fastest: string
    model_recommended: string
    model_best: string
    model_first_use: string
    model_parakeet_languages: string
    model_turbo: string
    model_english_only: string
    model_all_languages: string
    model_n_languages: string
    model_downloaded: string
    model_speed_measured: string
    model_speed_estimate: string
    language_auto: string
    language_auto_hint: string
    output_transcribe: string
    output_transcribe_hint: string
    output_translate: string
    output_translate_hint: string
    key_right_ctrl: string
    key_right_alt: string
    key_right_shift: string
    key_right_meta: string
    key_caps_lock: string
    key_insert: string
    key_pause: string
  }
  vocabulary: { section: string; placeholder: string; hint: string; parakeet: string }
  autotext: {
    section: string
    prefix_label: string
    prefix_placeholder: string
    suffix_label: string
    suffix_placeholder: string
    hint: string
  }
  text: {
    section: string
    spoken_punctuation: string
    spoken_punctuation_hint: string
    no_commands: string
    commands_table: string
    said: string
    writes: string
    fillers: string
    fillers_hint: string
  }
  replacements: {
    section: string
    heard: string
    written: string
    actions: string
    delete_placeholder: string
    up: string
    down: string
    delete: string
    empty: string
    add: string
    import: string
    export: string
    hint: string
    imported: string
    exported: string
    export_failed: string
    bad_line: string
    not_text: string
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
    status_checking: string
    up_to_date: string
    up_to_date_toast: string
    available: string
    new_version_toast: string
    downloading_version: string
    installed: string
    installed_toast: string
    check_error: string
    check_failed_toast: string
  }
  test_recording: {
    section: string
    test: string
    recording: string
    empty_hint: string
    in_progress: string
    autosave_hint: string
    copy: string
    copy_tooltip: string
    clear: string
    clear_tooltip: string
  }
  dictation: {
    listening: string
    start_failed: string
    stop_failed: string
    cut_short: string
    failed: string
    transcribing: string
    transcribing_take: string
    nothing_heard: string
    test_recording: string
    typewriter_failed: string
    paste_fallback: string
    paste_failed: string
    copied: string
    copy_failed: string
    model_downloaded: string
    model_downloaded_ready: string
    download_banner: string
    download_banner_sized: string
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
  check: {
    section: string
    intro: string
    run: string
    running: string
    mic_level: string
    failed: string
    status_ok: string
    status_warning: string
    status_error: string
    keyboards: string
    microphone: string
    model: string
    delivery: string
    desktop: string
    copy: string
    copied: string
    banner: string
    banner_link: string
    banner_close: string
  }
  check_finding: {
    keyboards_listening: string
    keyboards_xinput: string
    keyboards_unreadable: string
    keyboards_none: string
    keyboards_portal: string
    keyboards_portal_failed: string
    keyboards_binding: string
    microphone_ok: string
    microphone_silent: string
    microphone_closed: string
    model_ready: string
    model_download: string
    model_damaged: string
    model_unknown: string
    model_language: string
    delivery_paste: string
    delivery_clipboard_only: string
    delivery_clipboard_chosen: string
    delivery_window_only: string
    delivery_nowhere: string
    wl_copy_missing: string
    notifications_ok: string
    notifications_none: string
    notify_send_missing: string
    tray_ok: string
    tray_none: string
    tray_library_missing: string
    autostart_on: string
    autostart_off: string
    autostart_mismatch: string
  }
  check_hint: {
    input_group: string
    relogin: string
    input_devices: string
    keyboard_plug: string
    binding_sway: string
    binding_hyprland: string
    microphone_choose: string
    microphone_volume: string
    model_choose: string
    model_language: string
    delivery_settings: string
    ydotool_daemon: string
    install_ydotool: string
    install_wtype: string
    install_wl_copy: string
    install_notify_send: string
    notification_server: string
    install_tray_library: string
    tray_host: string
    autostart_toggle: string
  }
  tray: { show: string; hide: string; quit: string; tooltip: string; tooltip_live: string }
  settings_notice: {
    unavailable: string
    unavailable_defaults: string
    write_failed: string
    too_large: string
    reset: string
    damaged: string
    dismiss: string
  }
  rule_list: { range: string; previous: string; next: string }
  // A dictation not recognised, kept in the history for a retry.
  kept_take: {
    not_recognised: string
    retry: string
    retrying: string
    delete: string
    kept: string
  }
}

/** A text's key: its namespace and name, as "dictation.copied". */
export type TextKey = {
  [N in keyof Catalogue]: `${N}.${Extract<keyof Catalogue[N], string>}`
}[keyof Catalogue]

/** The only keys whose texts are inserted as markup (each has a bold passage). */
export const MARKUP_KEYS: readonly string[] = [
  'model.vad_hint',
  'behavior.status_tags_hint',
  'vocabulary.hint',
]
