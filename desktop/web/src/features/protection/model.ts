// This PC's protection as the interface shows it: the service's status record and the texts
// drawn from it, the device id the service stores, and the blocked apps as typed.

import { detectPlatform } from '../../auth'

/** The service's status record (GET /status) with `running` added by the interface. */
export interface ProtectionStatus {
  running: boolean
  configured: boolean
  dnsOk?: boolean
  effectiveLevel?: number
  level?: number
  listVersion?: string | null
  listEntries?: number
  lastHeartbeatAt?: string | null
  [field: string]: unknown
}

/** "windows" on the desktop; null elsewhere, where this PC's card is not shown. */
export function devicePlatform(): 'windows' | null {
  return detectPlatform() === 'desktop' ? 'windows' : null
}

/** A device id as the number the service stores; null when it is not a decimal integer. */
export function deviceIdNumber(id: unknown): number | null {
  if (typeof id === 'number') return Number.isSafeInteger(id) ? id : null
  if (typeof id === 'string' && /^\d+$/.test(id.trim())) {
    const n = Number(id.trim())
    return Number.isSafeInteger(n) ? n : null
  }
  return null
}

/** Blocked apps as typed: split at every run of white space or commas, empty pieces dropped. */
export function splitBlockedApps(text: string): string[] {
  return text
    .split(/[\s,]+/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '')
}

const timeOfDay = new Intl.DateTimeFormat('es-PE', { hour: '2-digit', minute: '2-digit' })
const grouped = new Intl.NumberFormat('es-PE')

/** The time of the service's last report, or "pendiente" when there is none or it is unreadable. */
export function heartbeatText(timestamp: unknown): string {
  if (typeof timestamp !== 'string' || timestamp === '') return 'pendiente'
  const when = new Date(timestamp)
  return Number.isNaN(when.getTime()) ? 'pendiente' : timeOfDay.format(when)
}

/** "12,345 sitios" once a list is in force, else "descargando…". */
export function listsText(status: ProtectionStatus): string {
  if (!status.listVersion) return 'descargando…'
  const entries = typeof status.listEntries === 'number' ? status.listEntries : 0
  return `${grouped.format(entries)} sitios`
}

/** The level in force; the policy's level until the service has computed one. */
export function appliedLevel(status: ProtectionStatus): unknown {
  return status.effectiveLevel ? status.effectiveLevel : status.level
}
