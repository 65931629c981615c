// The one reactive record of a run, with typed records of the account. Views read and write its
// fields directly.

import { reactive } from 'vue'
import { authClient, type AuthUser } from '../auth'
import type { Policy, Profile, StreakStatus } from '../remote/account'

export type { Policy, Profile, StreakStatus }

export type ToastKind = 'info' | 'ok' | 'error'

export interface AppState {
  user: AuthUser | null
  profile: Profile | null
  policy: Policy | null
  status: StreakStatus | null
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
