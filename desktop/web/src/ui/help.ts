// Help texts: the topics that HelpCard and the help screen show, and the questions and answers.

export interface HelpTopic {
  title: string
  steps: string[]
}

export const helpTopics: Record<string, HelpTopic> = {
  inicio: {
    title: '¿Cómo funciona Inicio?',
    steps: [
      'Haz tu check-in cada día: di con honestidad si fue un día limpio. Sin check-in, el día no cuenta.',
      'Tu racha sube con cada día limpio. Si caes, la racha vuelve a 0, pero tus días limpios totales nunca bajan.',
      'Si el filtro detectó algo raro (la VPN se apagó, el equipo no dio señal), explícalo aquí el mismo día.',
      'En momentos de tentación, toca el botón de pánico: respiración guiada, un verso y SOS a tus aliados.',
    ],
  },
  proteccion: {
    title: '¿Cómo funciona la protección?',
    steps: [
      'Vincula cada celular o PC en «Este celular / equipo». En Android: VPN, administrador y batería sin restricciones.',
      'Nivel 1 bloquea lo explícito y siempre está activo. El 2 agrega lo sugerente; el 3, apps de citas y horarios de riesgo.',
      'El candado hace que bajar la protección exija un código de tu aliado.',
      'Si un sitio útil se bloquea por error, pídelo en «Sitios permitidos»: tu aliado lo aprueba.',
    ],
  },
  aliados: {
    title: '¿Cómo funcionan los aliados?',
    steps: [
      'Un aliado es alguien de confianza (pastor, cónyuge, mentor o amigo) que te acompaña.',
      'Invítalo con el código de 8 caracteres: lo escribe en su app de Korin Selden con su propia cuenta.',
      'Al aceptar puede compartir su teléfono, para que lo llames o le escribas por WhatsApp en un SOS.',
      'Ve tu racha, conteos y alertas; nunca los sitios que visitas ni tus notas.',
    ],
  },
  comunidad: {
    title: '¿Cómo funciona la comunidad?',
    steps: [
      'Pide oración a otros varones o mujeres de Korin Selden (los grupos van separados por género).',
      'Publica como anónimo o con tu alias. Nunca se muestran tu nombre ni tu correo.',
      'Toca «Orar» cuando ores por alguien. Si algo es inapropiado, repórtalo: un moderador lo revisa.',
      '«Pedir ayuda a mis aliados» manda tu mensaje solo a tus aliados.',
    ],
  },
  devocional: {
    title: '¿Cómo funciona el devocional?',
    steps: [
      'Cada día hay un verso y una reflexión. Márcalo como leído para sumar XP.',
      'Los planes de 7, 21 y 40 días avanzan un día por fecha y en orden.',
    ],
  },
  progreso: {
    title: '¿Cómo funciona el progreso?',
    steps: [
      'Ganas XP por días limpios, check-ins, devocionales y planes terminados.',
      'Las insignias llegan a los 1, 7, 21, 30, 40, 90, 180 y 365 días limpios, cada una con un verso.',
    ],
  },
}

export const faqItems: readonly { q: string; a: string }[] = [
  {
    q: '¿Korin Selden ve mi historial?',
    a: 'No. Solo guarda el tipo, la categoría y el dominio de cada bloqueo; nunca la dirección completa, capturas ni historial.',
  },
  {
    q: '¿Qué pasa si apago la VPN o desinstalo la app?',
    a: 'Se registra como intento de manipulación y tus aliados reciben una alerta.',
  },
  {
    q: 'Una app de mi banco no abre (por ejemplo Yape).',
    a: 'Desactiva solo la accesibilidad en Protección: es opcional. La VPN y el administrador siguen protegiéndote.',
  },
  {
    q: 'Un sitio que necesito está bloqueado.',
    a: 'Pídelo en Protección › Sitios permitidos. Tu aliado lo aprueba desde su app.',
  },
  {
    q: '¿Cómo pido ayuda urgente?',
    a: 'Toca el botón de pánico y luego «Enviar SOS». Todos tus aliados reciben un aviso urgente al instante.',
  },
]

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
