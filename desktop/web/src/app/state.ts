// The one reactive record of a run. Views read and write its fields directly.

import { reactive } from 'vue'
import { authClient, type AuthUser } from '../auth'

export type ToastKind = 'info' | 'ok' | 'error'

/** The profile fields this layer and the frame read; screens read the rest. */
export interface Profile {
  onboarded: boolean
  alias: string | null
  gender: 'm' | 'f' | null
  [field: string]: unknown
}

export interface AppState {
  user: AuthUser | null
  profile: Profile | null
  policy: Record<string, unknown> | null
  status: Record<string, unknown> | null
  moderator: boolean
  waking: boolean
  toast: { message: string; kind: ToastKind } | null
}

export const appState = reactive<AppState>({
  user: authClient.user(),
  profile: null,
  policy: null,
  status: null,
  moderator: false,
  waking: false,
  toast: null,
})
