// A fake of the protection service's local HTTP API (GET /status, POST /configure) answering as
// the real service does: its status record, its pairing checks and refusals, and the same CORS
// rule (the application's origins only, /configure refused to any other origin). Two switches
// play a broken service: one that does not answer at all and one that answers no JSON.

import { header, listen, readRequest, waiter, type LoggedRequest } from './http-util'

export interface FakeLocalService {
  url: string
  log: LoggedRequest[]
  /** The record GET /status answers (the real service's keys and order). */
  status: Record<string, unknown>
  /** Overrides the answer of POST /configure (default: the real service's checks). */
  configure: ((body: unknown) => { status: number; body: unknown }) | null
  /**
   * An apiUrl accepted besides "https://…" ones: the browser tests' remote API is plain HTTP on
   * loopback, which the real service would refuse.
   */
  acceptApiUrl: string | null
  /** The device token of the stored link, once paired. */
  deviceToken: string | null
  /** Drops every connection without an answer, as a stopped service. */
  down: boolean
  /** Answers every request with a text that is not JSON. */
  nonJson: boolean
  waitFor(test: (r: LoggedRequest) => boolean): Promise<LoggedRequest>
  close(): Promise<void>
}

export function serviceStatus(fields: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    version: '0.7.0',
    configured: false,
    deviceId: null,
    listVersion: null,
    listEntries: 0,
    policyVersion: 0,
    level: 1,
    effectiveLevel: 0,
    dnsOk: false,
    lastHeartbeatAt: null,
    lastError: null,
    ...fields,
  }
}

const unreadable = {
  error: 'cuerpo_invalido',
  message: 'El servicio de protección no entendió los datos de vinculación.',
}
const invalid = { error: 'datos_invalidos', message: 'Los datos de vinculación no son válidos.' }
const alreadyLinked = {
  error: 'ya_vinculado',
  message: 'Este equipo ya está vinculado a una cuenta. Retíralo desde la app para volver a vincularlo.',
}

export async function startFakeLocalService(options: { origins: string[] }): Promise<FakeLocalService> {
  const log: LoggedRequest[] = []
  const arrivals = waiter(log)
  const origins = new Set(options.origins)
  const service: FakeLocalService = {
    url: '',
    log,
    status: serviceStatus({ effectiveLevel: 1, dnsOk: true, listVersion: '2026.12.1', listEntries: 48213 }),
    configure: null,
    acceptApiUrl: null,
    deviceToken: null,
    down: false,
    nonJson: false,
    waitFor: (test) => arrivals.waitFor(test),
    close: async () => undefined,
  }

  function pair(text: string): { status: number; body: unknown } {
    let body: unknown
    try {
      body = JSON.parse(text)
    } catch {
      return { status: 400, body: unreadable }
    }
    if (typeof body !== 'object' || body === null) return { status: 400, body: unreadable }
    const { apiUrl, deviceToken, deviceId } = body as Record<string, unknown>
    if (typeof apiUrl !== 'string' || typeof deviceToken !== 'string') return { status: 400, body: unreadable }
    if (!deviceToken.startsWith('ksd_') || !(apiUrl.startsWith('https://') || apiUrl === service.acceptApiUrl)) {
      return { status: 400, body: invalid }
    }
    if (service.deviceToken !== null && service.deviceToken !== deviceToken) return { status: 409, body: alreadyLinked }
    service.deviceToken = deviceToken
    service.status = { ...service.status, configured: true, deviceId: typeof deviceId === 'number' ? deviceId : null }
    return { status: 200, body: { ok: true } }
  }

  const server = await listen(async (req, res) => {
    const request = await readRequest(req)
    arrivals.push(request)
    if (service.down) {
      req.socket.destroy()
      return
    }
    const origin = header(request, 'origin')
    const allowed = origin !== undefined && origins.has(origin)
    const headers: Record<string, string> = { 'Content-Type': 'application/json' }
    if (allowed) {
      headers['Access-Control-Allow-Origin'] = origin
      headers['Access-Control-Allow-Methods'] = 'GET, POST, OPTIONS'
      headers['Access-Control-Allow-Headers'] = 'Content-Type'
    }
    const send = (status: number, body: unknown) => {
      res.writeHead(status, headers)
      res.end(service.nonJson ? '<html>no es JSON</html>' : body === '' ? '' : JSON.stringify(body))
    }
    if (request.method === 'OPTIONS') return send(204, '')
    if (request.method === 'GET' && request.path === '/status') return send(200, service.status)
    if (request.method === 'POST' && request.path === '/configure') {
      if (origin !== undefined && !allowed) return send(404, { error: 'no_encontrado' })
      const answer = service.configure ? service.configure(JSON.parse(request.body || 'null')) : pair(request.body)
      return send(answer.status, answer.body)
    }
    send(404, { error: 'no_encontrado' })
  })
  service.url = server.url
  service.close = server.close
  return service
}
