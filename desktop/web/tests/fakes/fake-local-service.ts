// A fake of the protection service's local HTTP API (GET /status, POST /configure) with the
// same CORS rule: the application's origins only, and /configure refused to any other origin.

import { header, jsonBody, listen, readRequest, waiter, type LoggedRequest } from './http-util'

export interface FakeLocalService {
  url: string
  log: LoggedRequest[]
  status: Record<string, unknown>
  /** Overrides the answer of POST /configure (default: accept and mark configured). */
  configure: ((body: unknown) => { status: number; body: unknown }) | null
  waitFor(test: (r: LoggedRequest) => boolean): Promise<LoggedRequest>
  close(): Promise<void>
}

export async function startFakeLocalService(options: { origins: string[] }): Promise<FakeLocalService> {
  const log: LoggedRequest[] = []
  const arrivals = waiter(log)
  const origins = new Set(options.origins)
  const service: FakeLocalService = {
    url: '',
    log,
    status: { running: true, configured: false, dnsOk: true, level: 1, listsVersion: '2026.12.1', lastHeartbeatAt: null, lastError: null },
    configure: null,
    waitFor: (test) => arrivals.waitFor(test),
    close: async () => undefined,
  }
  const server = await listen(async (req, res) => {
    const request = await readRequest(req)
    arrivals.push(request)
    const origin = header(request, 'origin')
    const allowed = origin !== undefined && origins.has(origin)
    const cors: Record<string, string> = allowed ? { 'Access-Control-Allow-Origin': origin } : {}
    const send = (status: number, body?: unknown) => {
      res.writeHead(status, body === undefined ? cors : { ...cors, 'Content-Type': 'application/json' })
      res.end(body === undefined ? '' : JSON.stringify(body))
    }
    if (request.method === 'OPTIONS') {
      if (allowed) {
        cors['Access-Control-Allow-Methods'] = 'GET, POST, OPTIONS'
        cors['Access-Control-Allow-Headers'] = 'content-type'
      }
      return send(204)
    }
    if (request.method === 'GET' && request.path === '/status') return send(200, service.status)
    if (request.method === 'POST' && request.path === '/configure') {
      if (origin !== undefined && !allowed) return send(404, { error: 'no encontrado' })
      const body = jsonBody(request)
      if (service.configure) {
        const answer = service.configure(body)
        return send(answer.status, answer.body)
      }
      service.status = { ...service.status, configured: true }
      return send(200, { ok: true })
    }
    send(404, { error: 'no encontrado' })
  })
  service.url = server.url
  service.close = server.close
  return service
}
