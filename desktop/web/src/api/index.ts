// The common layer every screen uses: the API client instance, toasts, the error handler and the
// two loaders.

import { webConfig } from '../config'
import { authClient } from '../auth'
import { appState, type Profile, type ToastKind } from '../state'
import { createApiClient } from './client'
import { askConsent } from '../consent'

export const apiClient = createApiClient({
  baseUrl: webConfig.apiUrl,
  getToken: (options) => authClient.idToken(options),
  onSlow: (slow) => {
    appState.waking = slow
  },
  onConsent: (consent) => askConsent(consent.kind),
})

let toastTimer: ReturnType<typeof setTimeout> | undefined

/** Shows a toast for 4000 ms; a newer toast replaces it and gets its own 4000 ms. */
export function showToast(message: string, kind: ToastKind = 'info'): void {
  appState.toast = { message, kind }
  clearTimeout(toastTimer)
  toastTimer = setTimeout(() => {
    appState.toast = null
  }, 4000)
}

const SESSION_CODES = new Set(['sin_sesion', 'sesion_vencida', 'invalid_grant'])

/** Where every failed remote call ends: a toast, and for a lost session a cleared user. */
export function handleError(error: unknown): void {
  const code = typeof error === 'object' && error !== null ? (error as { code?: unknown }).code : undefined
  if (typeof code === 'string' && SESSION_CODES.has(code)) {
    appState.user = null
    showToast('Tu sesión venció. Vuelve a entrar con Korin ID.', 'error')
    return
  }
  const message = typeof error === 'object' && error !== null ? (error as { message?: unknown }).message : undefined
  showToast(typeof message === 'string' && message !== '' ? message : 'Algo salió mal', 'error')
}

export interface MeAnswer {
  profile: Profile | null
  policy: Record<string, unknown> | null
  moderator?: unknown
  [field: string]: unknown
}

/** GET /v1/me into the profile, policy and moderator fields. */
export async function loadMe(): Promise<MeAnswer> {
  const me = await apiClient.get<MeAnswer>('/v1/me')
  appState.profile = me?.profile ?? null
  appState.policy = me?.policy ?? null
  appState.moderator = Boolean(me?.moderator)
  return me
}

/** GET /v1/streak into the status field. */
export async function loadStreak(): Promise<Record<string, unknown>> {
  const streak = await apiClient.get<Record<string, unknown>>('/v1/streak')
  appState.status = streak
  return streak
}

export { ApiError, CodedError } from './errors'
export { apiPath } from './client'
export { withUnlock, askUnlockCode } from '../unlock'
export { ensureConsent } from '../consent'
