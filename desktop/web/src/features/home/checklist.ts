// The home screen's protection checklist, drawn from the devices, the allies, the policy and
// today's record.

export interface ChecklistItem {
  key: 'dispositivos' | 'aliados' | 'candado' | 'checkin'
  ok: boolean
  warn: boolean
  label: string
  action: { to: string; label: string } | null
}

export interface Checklist {
  items: ChecklistItem[]
  done: number
  total: number
}

interface StatusRecord {
  status?: unknown
}

/** The home screen's protection checklist: devices, allies, the ally's lock and today's check-in. */
export function buildChecklist({
  devices = [],
  allies = [],
  policy = null,
  today = null,
}: {
  devices?: StatusRecord[] | null
  allies?: StatusRecord[] | null
  policy?: { lockedByAlly?: unknown } | null
  today?: { checkin?: unknown } | null
} = {}): Checklist {
  const active = (devices ?? []).filter((d) => d?.status !== 'retirado')
  const protectedCount = active.filter((d) => d?.status === 'protegido').length
  const allProtected = active.length > 0 && protectedCount === active.length
  const accepted = (allies ?? []).filter((a) => a?.status === 'activo').length
  const waiting = (allies ?? []).filter((a) => a?.status === 'pendiente').length
  const locked = policy?.lockedByAlly === true
  const checkedIn = today?.checkin !== null && today?.checkin !== undefined

  const items: ChecklistItem[] = [
    {
      key: 'dispositivos',
      ok: allProtected,
      warn: active.length > 0 && !allProtected,
      label:
        active.length > 0
          ? `${protectedCount} de ${active.length} dispositivos protegidos`
          : 'Ningún dispositivo vinculado',
      action: { to: '/ajustes', label: allProtected ? 'Ver' : 'Proteger' },
    },
    {
      key: 'aliados',
      ok: accepted > 0,
      warn: accepted === 0 && waiting > 0,
      label:
        accepted > 0
          ? `${accepted} ${accepted === 1 ? 'aliado te acompaña' : 'aliados te acompañan'}`
          : waiting > 0
            ? 'Tu invitación espera que la acepten'
            : 'Aún no tienes un aliado',
      action: { to: '/aliados', label: accepted > 0 ? 'Ver' : 'Invitar' },
    },
    {
      key: 'candado',
      ok: locked,
      warn: false,
      label: locked ? 'Candado del aliado activo' : 'Candado del aliado apagado',
      action: { to: '/ajustes', label: locked ? 'Ver' : 'Activar' },
    },
    {
      key: 'checkin',
      ok: checkedIn,
      warn: !checkedIn,
      label: checkedIn ? 'Check-in de hoy hecho' : 'Falta tu check-in de hoy',
      action: null,
    },
  ]
  return { items, done: items.filter((i) => i.ok).length, total: items.length }
}
