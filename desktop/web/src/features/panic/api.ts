// The panic screen's calls: the panic record (announced to the server, with the allies to
// contact), the content alone when that fails, and the SOS to every ally.

import { apiClient } from '../../remote'

export interface PanicAlly {
  id: string | number
  name: string
  role: string
  phone: string
  email: string
}

export interface PanicRecord {
  breathing?: { cycle?: unknown; seconds?: unknown; guide?: string }
  verse?: { verse: string; ref: string; reflection: string }
  allyPrompt?: string
  allies?: PanicAlly[]
  activities?: string[]
}

/** POST /v1/panic; the uid lets the server recognise a repeated send. */
export function startPanic(uid: string): Promise<PanicRecord> {
  return apiClient.post('/v1/panic', { uid })
}

export function getPanicContent(): Promise<{ panic?: PanicRecord } | null> {
  return apiClient.get('/v1/content/panic')
}

export function sendSos(uid: string): Promise<{ notified?: number } | null> {
  return apiClient.post('/v1/sos', { uid })
}
