// The panic screen's logic: the guided breathing as a function of the elapsed seconds, the uids
// that let the server recognise repeated sends, the SOS toast and the links to an ally.

export interface BreathPhase {
  phase: string
  seconds: number
}

export interface BreathState {
  done: boolean
  phase: string | null
  remaining: number
  progress: number
  cycleProgress: number
}

export const phaseLabels: Record<string, string> = {
  inhala: 'Inhala',
  sostén: 'Sostén',
  exhala: 'Exhala',
}

export function phaseLabel(phase: string): string {
  return Object.hasOwn(phaseLabels, phase) ? phaseLabels[phase] : phase
}

const seconds = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0)

/**
 * Where the exercise stands after `elapsed` seconds: the cycle repeats until `total` is reached.
 * A record from the server without usable lengths counts as a finished exercise.
 */
export function breathingAt(elapsed: number, cycle: unknown, total: unknown): BreathState {
  const phases: BreathPhase[] = Array.isArray(cycle)
    ? cycle.map((p) => ({ phase: String((p as BreathPhase)?.phase ?? ''), seconds: seconds((p as BreathPhase)?.seconds) }))
    : []
  const length = phases.reduce((sum, p) => sum + p.seconds, 0)
  const limit = seconds(total)
  if (length <= 0 || !(elapsed < limit)) {
    return { done: true, phase: null, remaining: 0, progress: 1, cycleProgress: 0 }
  }
  let t = elapsed % length
  for (const p of phases) {
    if (t < p.seconds) {
      return {
        done: false,
        phase: p.phase,
        remaining: Math.ceil(p.seconds - t),
        progress: elapsed / limit,
        cycleProgress: t / p.seconds,
      }
    }
    t -= p.seconds
  }
  return { done: false, phase: phases[0].phase, remaining: phases[0].seconds, progress: elapsed / limit, cycleProgress: 0 }
}

/** The circle's scale: it grows while inhaling, shrinks while exhaling and stays large on a hold. */
export function breathScale(state: BreathState): number {
  if (state.done) return 1
  if (state.phase === 'inhala') return 0.75 + 0.35 * state.cycleProgress
  if (state.phase === 'exhala') return 1.1 - 0.35 * state.cycleProgress
  return 1.1
}

/** "prefix-<milliseconds>-<up to 8 base-36 characters>". */
export function makeUid(prefix: string): string {
  const random = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => (b % 36).toString(36)).join('')
  return `${prefix}-${Date.now()}-${random}`
}

/** The toast after an SOS reached the server. */
export function sosToast(notified: unknown): { message: string; kind: 'ok' | 'error' } {
  const n = typeof notified === 'number' ? notified : 0
  if (n <= 0) return { message: 'Aún no tienes aliados que reciban el aviso', kind: 'error' }
  return { message: `Avisamos a ${n === 1 ? 'tu aliado' : `tus ${n} aliados`}`, kind: 'ok' }
}

const plea = 'Estoy%20en%20un%20momento%20dif%C3%ADcil.%20%C2%BFPuedes%20orar%20por%20m%C3%AD%20o%20llamarme%3F'

/** The call link keeps the phone as the ally wrote it. */
export function callHref(phone: string): string {
  return `tel:${phone}`
}

/** WhatsApp's click-to-chat takes the number's digits only. */
export function whatsappHref(phone: string): string {
  return `https://wa.me/${phone.replace(/\D/g, '')}?text=${plea}`
}

/**
 * The mail link. The address is percent-encoded (its "@" kept) so that a "?", "&" or "#" in it
 * cannot add recipients, a subject or a body of its own.
 */
export function mailHref(email: string): string {
  const address = encodeURIComponent(email).replace(/%40/g, '@')
  return `mailto:${address}?subject=Necesito%20oraci%C3%B3n&body=${plea}`
}
