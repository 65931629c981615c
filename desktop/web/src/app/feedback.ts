// The interface's toast and the error handler every failed action ends in.

import { isCodedError } from '../remote/errors'
import { appState, type ToastKind } from './state'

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

/**
 * The application's error handler: an error that escapes a screen (while rendering, in a hook)
 * shows an error toast instead of leaving the screen empty without a word. A coded error (a
 * failed call, a lost session) is handled as any failed call; any other shows the general text.
 */
export function handleAppError(error: unknown): void {
  console.error(error)
  if (isCodedError(error)) handleError(error)
  else showToast('Algo salió mal', 'error')
}
