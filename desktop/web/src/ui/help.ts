// Help texts: the topics that HelpCard and the help screen show.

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
