// Answers of the remote API for the protection, home, restoration and panic screens, registered
// on a fake API with `api.on`. Each test overrides what it needs.

import { jsonBody } from './http-util'
import { panicContent, type FakeApi } from './fake-api'

export const sampleAllies = [
  { id: 3, name: 'Pastor Luis', role: 'pastor', phone: '+51 (1) 987-654-321', email: 'luis@iglesia.pe' },
  { id: 4, name: '', role: 'desconocido', phone: '', email: 'ana@correo.pe' },
]

export function installSafetyRoutes(api: FakeApi): void {
  api.on('POST /v1/panic', () => ({ status: 200, body: { ...panicContent(), allies: sampleAllies } }))
  api.on('POST /v1/sos', () => ({ status: 200, body: { notified: sampleAllies.length } }))
  api.on('POST /v1/checkins', () => ({ status: 200, body: { newBadges: [], restorationStarted: false } }))
  api.on('POST /v1/content/today/complete', () => ({ status: 200, body: { xp: 10 } }))
  api.on('POST /v1/allowlist', (r) => ({
    status: 200,
    body: { entry: { id: 9, domain: (jsonBody(r) as { domain: string }).domain, status: 'pendiente' } },
  }))
  api.on('DELETE /v1/devices/17', () => ({ status: 204 }))
}
