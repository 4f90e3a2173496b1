// What the window shows of the dictation controller and the update flow. The
// window only reads these and reports clicks; the flows own the state.

export interface ToastView {
  text: string
  style: 'ok' | 'error'
  visible: boolean
}

export interface BannerView {
  text: string
  visible: boolean
  /** How much of the model has arrived, once the download reports it. */
  progress?: { text: string; fraction: number | null } | null
}

export interface DictationView {
  recording: boolean
  transcribing: boolean
  delivering: boolean
  testRecording: boolean
  lastText: string
  lastTranscription: string
  toast: ToastView
  banner: BannerView
}

export type UpdateState = 'idle' | 'checking' | 'uptodate' | 'available' | 'downloading' | 'error'

export interface UpdatesView {
  updateState: UpdateState
  updateText: string
  /** This copy is kept by the system's package manager: it never updates itself. */
  packageManaged: boolean
}

/** Nothing running, nothing shown: the state before any flow has acted. */
export function idleDictationView(): DictationView {
  return {
    recording: false,
    transcribing: false,
    delivering: false,
    testRecording: false,
    lastText: '',
    lastTranscription: '',
    toast: { text: '', style: 'ok', visible: false },
    banner: { text: '', visible: false },
  }
}

export function idleUpdatesView(): UpdatesView {
  return { updateState: 'idle', updateText: '', packageManaged: false }
}
