// The prayer community's rules and labels: what a post may contain, the post and review
// labels, the report reasons and the queue's report summary.

export const postMaxLength = 1000

export const postStatusLabels: Record<string, string> = {
  en_revision: 'En revisión: solo tú la ves por ahora',
  oculto: 'Un moderador la ocultó',
}

/** The pill of a post's status; empty for "visible" and for codes without a label. */
export function postStatusLabel(status: string): string {
  return Object.hasOwn(postStatusLabels, status) ? postStatusLabels[status] : ''
}

/** Report reasons in the order they are offered. */
export const reportReasons: Record<string, string> = {
  inapropiado: 'Contenido inapropiado',
  datos_personales: 'Comparte datos personales',
  spam: 'Spam o publicidad',
  ofensivo: 'Ofensivo o burlón',
  otro: 'Otro motivo',
}

export const reviewReasonLabels: Record<string, string> = {
  palabras: 'Palabras que revisa un moderador',
  riesgo_personal: 'Posible riesgo personal: ofrécele ayuda',
  reportes: 'Reportada por la comunidad',
}

/** Feed errors shown only on the screen, without a toast. */
export const quietFeedCodes: ReadonlySet<string> = new Set([
  'genero_requerido',
  'bloqueado_comunidad',
  'consentimiento_rechazado',
])

// Contact details a post may not carry: an e-mail address, a web link or address, a phone
// number of seven or more digits (spaces, brackets, dots and hyphens between them), a handle.
const contactPatterns: readonly RegExp[] = [
  /[\w.+-]+@[\w-]+\.[\w.-]+/i,
  /\bhttps?:\/\//i,
  /\bwww\./i,
  /(?:\+?\d[\s().-]*){7,}/,
  /(?:^|\s)@[\w.]{3,}/,
]

/** Why a post text may not be published, or null when it may. Lengths in UTF-16 units. */
export function validatePost(text: string): string | null {
  const body = text.trim()
  if (body.length < 10) return 'Escribe al menos 10 caracteres'
  if (body.length > postMaxLength) return `Máximo ${postMaxLength} caracteres`
  if (contactPatterns.some((pattern) => pattern.test(body))) {
    return 'Por tu seguridad no se publican correos, teléfonos, enlaces ni redes sociales'
  }
  return null
}

/** "Spam o publicidad (2), Otro motivo (1)": each distinct code in order of first appearance. */
export function reportSummary(codes: readonly string[]): string {
  const counts = new Map<string, number>()
  for (const code of codes) counts.set(code, (counts.get(code) ?? 0) + 1)
  return [...counts]
    .map(([code, n]) => `${Object.hasOwn(reportReasons, code) ? reportReasons[code] : code} (${n})`)
    .join(', ')
}

/** The confirmation after a help request reached the user's allies. */
export function helpSentText(notified: number): string {
  return `Se avisó a ${notified === 1 ? 'tu aliado' : `${notified} aliados`}`
}
