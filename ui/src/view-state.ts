// What the window shows of the page's flows (dictation, toast, download
// banner, updates), and the few helpers every flow shares. The window only
// reads these and reports clicks; the flows own the state.

export type ToastStyle = 'ok' | 'error'
export type ShowToast = (text: string, style?: ToastStyle) => void

export interface ToastState {
  text: string
  style: ToastStyle
  visible: boolean
}

export interface DownloadProgress {
  received: number
  /** Null while the server has not said how large the file is. */
  total: number | null
  /** 0 to 1, or null when the total is unknown. */
  fraction: number | null
  text: string
}

export interface DownloadBanner {
  text: string
  visible: boolean
  /** How much of the model has arrived, once the download reports it. */
  progress?: DownloadProgress | null
}

export interface DictationState {
  /** A push-to-talk recording runs (set when its start is requested). */
  recording: boolean
  /** A transcription command runs. */
  transcribing: boolean
  /** The text is being pasted or typed at the cursor. */
  delivering: boolean
  /** The five-second test recording (and its transcription) runs. */
  testRecording: boolean
  /** What the last-transcription box shows. */
  lastText: string
  /**
   * A warning about the last dictation shown under the box's text (its
   * recording was cut short); '' when none. The next dictation clears it.
   */
  lastWarning: string
  /**
   * The text recognised so far while the user speaks (the native side
   * recognises a take in parts at its pauses); shown in the box as in
   * progress and in the tray's tooltip, never pasted. '' when none.
   */
  liveText: string
  /** The take file whose parts liveText shows; '' when none. */
  liveTake: string
  /** The last non-empty delivered text: what the copy button copies. */
  lastTranscription: string
  /** Whole seconds of the most recent recording (0 after clearing). */
  lastDurationSeconds: number
  banner: DownloadBanner
}

/** Everything the window renders of the dictation: flags, box, toast and banner. */
export type DictationView = DictationState & { toast: ToastState }

export type UpdateState = 'idle' | 'checking' | 'uptodate' | 'available' | 'downloading' | 'error'

export interface UpdatesView {
  updateState: UpdateState
  /** The status line under the update button; empty: no line. */
  updateText: string
  /** This copy is kept by the system's package manager: it never updates itself. */
  packageManaged: boolean
  /**
   * A newer version that the automatic check found: shown with its notes and
   * an install button, and nothing is downloaded until the user presses it.
   */
  offer: UpdateOffer | null
}

export interface UpdateOffer {
  version: string
  notes: string
}

/** How long after start the silent update check runs, in milliseconds. */
export const UPDATE_CHECK_DELAY_MS = 3000

/** A native error text as it came, or an exception's message. */
export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err)
}

/** Nothing running, nothing shown: the state before any flow has acted. */
export function idleDictationView(): DictationView {
  return {
    recording: false,
    transcribing: false,
    delivering: false,
    testRecording: false,
    lastText: '',
    lastWarning: '',
    liveText: '',
    liveTake: '',
    lastTranscription: '',
    lastDurationSeconds: 0,
    toast: { text: '', style: 'ok', visible: false },
    banner: { text: '', visible: false, progress: null },
  }
}

export function idleUpdatesView(): UpdatesView {
  return { updateState: 'idle', updateText: '', packageManaged: false, offer: null }
}
