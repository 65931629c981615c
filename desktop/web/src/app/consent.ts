// Consents: the interface's own texts per kind, the dialog's state, and the check that asks the
// user only for kinds the server does not already hold as granted.

import { reactive } from 'vue'
import type { ApiClient } from '../remote/client'
import { makerSite, privacyContact } from './config'

export interface ConsentText {
  version: string
  title: string
  body: string[]
  links?: { label: string; url: string }[]
  accept: string
}

export const consentTexts: Record<string, ConsentText> = {
  terminos: {
    version: '2026-12',
    title: 'Términos y privacidad',
    body: [
      'Para usar Korin Selden aceptas los Términos de uso y la Política de privacidad de Korin Software.',
      'Guardamos tu perfil, tus check-ins (las notas van cifradas) y los eventos de protección: tipo, categoría y dominio. Nunca direcciones completas, capturas ni historial de navegación. Los eventos se borran a los 90 días.',
      `Puedes pedir ver, corregir o borrar tus datos escribiendo a ${privacyContact} (Ley 29733 de Protección de Datos Personales).`,
    ],
    links: [
      { label: 'Términos de uso', url: `${makerSite}/terminos` },
      { label: 'Política de privacidad', url: `${makerSite}/privacidad` },
    ],
    accept: 'Acepto',
  },
  filtrado: {
    version: '2026-12',
    title: 'Filtrar este dispositivo',
    body: [
      'Korin Selden revisará los nombres de los sitios que se visitan en este dispositivo y bloqueará los de contenido sexual según tu nivel de protección.',
      'Cada bloqueo se registra con su categoría y dominio, sin la dirección completa, para tu racha y, si tienes aliados, para sus conteos.',
    ],
    accept: 'Acepto filtrar este dispositivo',
  },
  accesibilidad: {
    version: '2026-12',
    title: 'Uso del servicio de accesibilidad',
    body: [
      'Korin Selden usa el servicio de accesibilidad de Android para leer la barra de direcciones de tu navegador y saber qué app está abierta.',
      'Lo usa solo para bloquear sitios, búsquedas y apps de riesgo según tu nivel, y para volver a encender el filtro si se apaga.',
      'No lee tus mensajes, contraseñas ni el resto de la pantalla, y no guarda ni envía lo que lee: solo registra el dominio bloqueado.',
    ],
    accept: 'Acepto y voy a activarlo',
  },
  vpn: {
    version: '2026-12',
    title: 'VPN local de protección',
    body: [
      'Korin Selden crea una VPN dentro de tu celular solo para revisar los nombres de los sitios (DNS) y bloquear los de contenido sexual.',
      'Tu tráfico no pasa por nuestros servidores ni se registra. Los nombres permitidos se consultan al DNS familiar de Cloudflare.',
    ],
    accept: 'Acepto activar la VPN',
  },
  aliados: {
    version: '2026-12b',
    title: 'Compartir con un aliado',
    body: [
      'Tu aliado verá tu racha, los conteos de bloqueos por categoría y las alertas de manipulación o de pedido de ayuda. Nunca verá los sitios que visitas ni tus notas.',
      'Si aceptas acompañar a alguien, recibirás esas alertas y un reporte semanal por correo. Si quieres, compartes tu teléfono para que te llame o te escriba por WhatsApp; puedes quitarlo cuando quieras.',
      'Puedes dejar de compartir cuando quieras (con candado, con el código de tu aliado).',
    ],
    accept: 'Acepto compartir',
  },
  comunidad: {
    version: '2026-12',
    title: 'Comunidad',
    body: [
      'Lo que publiques en la comunidad lo verán otras personas de Korin Selden con tu alias, nunca tu nombre ni tu correo.',
    ],
    accept: 'Acepto',
  },
}

const defaultText: ConsentText = {
  version: '',
  title: 'Consentimiento',
  body: ['Hace falta tu consentimiento para continuar.'],
  accept: 'Acepto',
}

/** The kind's text, or the general one for a kind the interface does not know. */
export function consentText(kind: string | null): ConsentText {
  return (kind !== null && Object.hasOwn(consentTexts, kind) ? consentTexts[kind] : null) ?? defaultText
}

export interface ConsentPrompt {
  open: boolean
  kind: string | null
  resolve: ((accepted: boolean) => void) | null
}

export const consentPrompt = reactive<ConsentPrompt>({ open: false, kind: null, resolve: null })

/** Opens the consent dialog for a kind; answers whether the user accepted. */
export function askConsent(kind: string): Promise<boolean> {
  // One dialog serves one requester: an earlier one still waiting is answered as declined.
  consentPrompt.resolve?.(false)
  return new Promise((resolve) => {
    consentPrompt.open = true
    consentPrompt.kind = kind
    consentPrompt.resolve = resolve
  })
}

/** The dialog's answer: closes it and hands the answer to the waiting requester. */
export function answerConsent(accepted: boolean): void {
  const resolve = consentPrompt.resolve
  consentPrompt.open = false
  consentPrompt.kind = null
  consentPrompt.resolve = null
  resolve?.(accepted)
}

interface ConsentEntry {
  kind: string
  granted: boolean
}

let consentCache: ConsentEntry[] | null = null

/** Forgets the consents read from the server, so another account never inherits them. */
export function resetConsentCache(): void {
  consentCache = null
}

/** True once the kind is granted; asks the user (and records the grant) when it is not. */
export async function ensureConsent(client: ApiClient, kind: string, platform: string | null = null): Promise<boolean> {
  if (consentCache === null) {
    const answer = await client.get<{ consents?: unknown }>('/v1/consents')
    consentCache = Array.isArray(answer?.consents)
      ? answer.consents.filter((c): c is ConsentEntry => typeof c === 'object' && c !== null)
      : []
  }
  const cache = consentCache
  if (cache.some((c) => c.kind === kind && c.granted)) return true
  if (!(await askConsent(kind))) return false
  await client.post('/v1/consents', { kind, version: consentText(kind).version, granted: true, platform })
  const entry = cache.find((c) => c.kind === kind)
  if (entry) entry.granted = true
  else cache.push({ kind, granted: true })
  return true
}
