// Allies and the people the user accompanies: permission flags, the invitation code rule and the
// sharing of an invitation.

import { clickToChat, downloadPage } from '../../app/config'
import { detectPlatform, openExternal } from '../../auth'
import type { AllyPermissions, Person } from './api'

/** The permissions an ally may be given, in the order the invitation form lists them. */
export const allyPermissions: readonly { key: keyof AllyPermissions; label: string }[] = [
  { key: 'summary', label: 'Ver mi resumen semanal' },
  { key: 'alerts', label: 'Recibir alertas' },
  { key: 'approve', label: 'Aprobar sitios que pida desbloquear' },
  { key: 'unlock', label: 'Dar el código del candado' },
]

/** A permission counts only when the person granted it with exactly true. */
export function granted(person: Pick<Person, 'permissions'> | null, key: keyof AllyPermissions): boolean {
  return person?.permissions?.[key] === true
}

/** An invitation code may be sent once it holds exactly 8 letters or digits (other signs aside). */
export function acceptCodeReady(code: string): boolean {
  return code.replace(/[^A-Za-z0-9]/g, '').length === 8
}

export function shareText(code: string): string {
  return (
    'Te elegí como aliado de rendición de cuentas en Korin Selden. Descarga la app desde ' +
    downloadPage +
    ', entra con Korin ID y escribe este código: ' +
    code +
    ' (vence en 7 días).'
  )
}

/** The click-to-chat address without a phone number, carrying the share text. */
export function shareChatUrl(code: string): string {
  return `${clickToChat}?text=${encodeURIComponent(shareText(code))}`
}

/**
 * Hands the invitation to the system's share facility; when there is none, or it fails or is
 * cancelled, opens the click-to-chat page outside the application.
 */
export async function shareInvite(code: string): Promise<void> {
  const text = shareText(code)
  if (typeof navigator.share === 'function') {
    try {
      await navigator.share({ text })
      return
    } catch {
      // Falls back to the chat page.
    }
  }
  const url = shareChatUrl(code)
  if (detectPlatform() === 'desktop') await openExternal(url)
  else window.open(url, '_blank', 'noopener')
}
