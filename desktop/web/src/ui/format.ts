// Dates as the interface shows them ("es-PE", the device's time zone) and the tables that turn
// the server's codes into Spanish labels.

const longDay = new Intl.DateTimeFormat('es-PE', { weekday: 'long', day: 'numeric', month: 'long' })
const shortDay = new Intl.DateTimeFormat('es-PE', { day: 'numeric', month: 'short' })

/**
 * The local calendar date of a day text "YYYY-MM-DD" at midnight. Built from the numbers, not
 * parsed as UTC, so the day shown is never shifted by the device's time zone. A text that is not
 * a calendar day in that form ("ayer", "2026-13-45") gives an invalid date.
 */
export function parseDay(day: string): Date {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day)
  if (!match) return new Date(NaN)
  const [year, month, date] = match.slice(1).map(Number)
  const parsed = new Date(year, month - 1, date)
  return parsed.getMonth() === month - 1 && parsed.getDate() === date ? parsed : new Date(NaN)
}

/** A date's text, or the empty text for a date that does not exist (an unreadable value). */
function formatted(format: Intl.DateTimeFormat, date: Date): string {
  return Number.isNaN(date.getTime()) ? '' : format.format(date)
}

/** "sábado, 13 de diciembre"; empty for an empty or unreadable value. */
export function formatDayLong(day: string | null | undefined): string {
  return day ? formatted(longDay, parseDay(day)) : ''
}

/** "13 dic"; empty for an empty or unreadable value. */
export function formatDayShort(day: string | null | undefined): string {
  return day ? formatted(shortDay, parseDay(day)) : ''
}

/** A timestamp's day in the device's time zone, as "13 dic"; empty for an empty or unreadable value. */
export function formatDateShort(timestamp: string | null | undefined): string {
  return timestamp ? formatted(shortDay, new Date(timestamp)) : ''
}

/** "1 día", "0 días", "2 días". */
export function daysText(n: number): string {
  return `${n} ${n === 1 ? 'día' : 'días'}`
}

/** The label of a code, or the code itself when the table has none. */
export function labelOf(table: Record<string, string>, code: string): string {
  return Object.hasOwn(table, code) ? table[code] : code
}

export const relationLabels: Record<string, string> = {
  pastor: 'Pastor',
  conyuge: 'Cónyuge',
  mentor: 'Mentor',
  amigo: 'Amigo',
}

/** A relation's label; an unknown relation shows no text. */
export function relationLabel(code: string | null | undefined): string {
  return code && Object.hasOwn(relationLabels, code) ? relationLabels[code] : ''
}

export const levelInfo: Record<1 | 2 | 3, { name: string; detail: string }> = {
  1: { name: 'Explícito', detail: 'Pornografía, citas sexuales y cámaras. Siempre activo.' },
  2: { name: 'Sugerente', detail: 'Además: lencería, «modelos», desnudez parcial y palabras clave.' },
  3: { name: 'Detonantes', detail: 'Además: apps de citas, secciones de redes y horarios de riesgo.' },
}

export const deviceStatusLabels: Record<string, string> = {
  pendiente: 'Pendiente',
  protegido: 'Protegido',
  en_riesgo: 'En riesgo',
  sin_senal: 'Sin señal',
  retirado: 'Retirado',
}

export const eventTypeLabels: Record<string, string> = {
  tamper_vpn_off: 'Se apagó la VPN de protección',
  tamper_accessibility_off: 'Se apagó el servicio de accesibilidad',
  tamper_uninstall_attempt: 'Intento de desinstalar',
  tamper_dns_changed: 'Se cambió el DNS',
  tamper_service_stopped: 'Se detuvo el servicio de protección',
  heartbeat_missing: 'Un dispositivo dejó de reportar',
}

/** The reasons offered for an event, in the order they are shown. */
export const explainReasons: readonly (readonly [string, string])[] = [
  ['actualizacion', 'Actualización'],
  ['reinicio', 'Reinicio del equipo'],
  ['bateria', 'Batería agotada'],
  ['sin_internet', 'Sin internet'],
  ['cambio_equipo', 'Cambio de equipo'],
  ['otro', 'Otro motivo'],
]

export const xpReasonLabels: Record<string, string> = {
  dia_limpio: 'Día limpio',
  checkin: 'Check-in',
  devocional: 'Devocional',
  plan_terminado: 'Plan terminado',
  restauracion: 'Restauración completada',
}

export const alertKindLabels: Record<string, string> = {
  manipulacion: 'Intento de desactivar la protección',
  rafaga: 'Varios intentos de contenido explícito',
  sin_senal: 'Un dispositivo dejó de reportar',
  sos: 'Pidió ayuda urgente',
  cambio_relajado: 'Se autorizó un cambio que reduce la protección',
}
