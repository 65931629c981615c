// A fake of the remote user API on loopback: default answers for every endpoint the interface
// calls, per-test overrides ("METHOD /path" -> handler), CORS for the origins it is given, an
// optional set of accepted ID tokens (others get 401) and a request log (preflights included).

import { header, jsonBody, listen, readRequest, waiter, type LoggedRequest } from './http-util'

export interface Reply {
  status: number
  /** A JSON value; `raw` sends text as it is instead. */
  body?: unknown
  raw?: string
  contentType?: string
}
export type Handler = (request: LoggedRequest, api: FakeApi) => Reply | Promise<Reply>

export interface FakeApiState {
  profile: Record<string, unknown>
  policy: Record<string, unknown>
  moderator: boolean
  consents: { kind: string; granted: boolean; version?: string }[]
  /** When set, only these bearer tokens are accepted. */
  tokens: Set<string> | null
}

export interface FakeApi {
  url: string
  log: LoggedRequest[]
  state: FakeApiState
  on(route: string, handler: Handler): void
  waitFor(test: (r: LoggedRequest) => boolean): Promise<LoggedRequest>
  /** Requests other than CORS preflights, as "METHOD target". */
  calls(): string[]
  close(): Promise<void>
}

const ok = (body: unknown): Reply => ({ status: 200, body })
const none: Reply = { status: 204 }

/** The server's general panic content (no allies of the user's own). */
export function panicContent() {
  return {
    breathing: {
      cycle: [
        { phase: 'inhala', seconds: 4 },
        { phase: 'sostén', seconds: 4 },
        { phase: 'exhala', seconds: 4 },
      ],
      seconds: 24,
      guide: 'Respira por la nariz y suelta el aire despacio por la boca.',
    },
    verse: {
      verse: 'No os ha tomado tentación, sino humana: mas fiel es Dios.',
      ref: '1 Corintios 10:13',
      reflection: 'Dios te da la salida. Tómala ahora.',
    },
    allyPrompt: 'Escribe a alguien de confianza.',
    activities: ['Sal a caminar diez minutos', 'Llama a un amigo', 'Lee un salmo en voz alta'],
  }
}

function defaults(): Record<string, Handler> {
  return {
    'GET /v1/me': (_r, api) => ok({ profile: api.state.profile, policy: api.state.policy, moderator: api.state.moderator }),
    'PATCH /v1/me': (r, api) => {
      Object.assign(api.state.profile, jsonBody(r))
      return ok({ profile: api.state.profile })
    },
    'GET /v1/consents': (_r, api) => ok({ consents: api.state.consents }),
    'POST /v1/consents': (r, api) => {
      const { kind, version } = jsonBody(r) as { kind: string; version: string }
      api.state.consents = api.state.consents.filter((c) => c.kind !== kind)
      api.state.consents.push({ kind, version, granted: true })
      return none
    },
    'GET /v1/streak': () =>
      ok({
        streak: { current: 3, best: 7, totalClean: 12, lastClosedDay: '2026-12-12' },
        xp: { total: 140, level: { name: 'Semilla', next: { missing: 60, name: 'Raíz' } } },
        today: { day: '2026-12-13', checkin: null, eventsToExplain: [], explicitBlocks: 0 },
        newBadges: [],
      }),
    'PATCH /v1/policy': (r, api) => {
      Object.assign(api.state.policy, jsonBody(r))
      return ok({ policy: api.state.policy })
    },
    'PUT /v1/policy/lock': (r, api) => ok({ policy: Object.assign(api.state.policy, jsonBody(r)) }),
    'GET /v1/devices': () => ok({ devices: [] }),
    'POST /v1/devices': (r) =>
      ok({ device: { id: 17, ...(jsonBody(r) as object), status: 'pendiente' }, deviceToken: 'ksd_prueba' }),
    'GET /v1/allowlist': () => ok({ entries: [] }),
    'GET /v1/allies': () => ok({ allies: [], invitations: [] }),
    'GET /v1/ally/people': () => ok({ people: [] }),
    'GET /v1/ally/alerts': () => ok({ alerts: [] }),
    'GET /v1/content/today': () => ok({ devotional: null }),
    'GET /v1/content/panic': () => ok({ panic: panicContent() }),
    'GET /v1/content/topics': () => ok({ topics: [] }),
    'GET /v1/restoration': () => ok({ restoration: null }),
    'GET /v1/plans': () => ok({ plans: [] }),
    'GET /v1/badges': () => ok({ badges: [] }),
    'GET /v1/xp': () => ok({ total: 0, level: { number: 1, name: 'Semilla', next: { missing: 200, name: 'Raíz' } }, entries: [] }),
    'GET /v1/checkins': () => ok({ checkins: [] }),
    'GET /v1/community/posts': () => ok({ posts: [] }),
    'GET /v1/moderation/queue': () => ok({ posts: [] }),
  }
}

export async function startFakeApi(options: { origins: string[]; state?: Partial<FakeApiState> }): Promise<FakeApi> {
  const log: LoggedRequest[] = []
  const arrivals = waiter(log)
  const handlers = defaults()
  const origins = new Set(options.origins)

  const api: FakeApi = {
    url: '',
    log,
    state: {
      profile: { id: 41, alias: null, gender: null, onboarded: true },
      policy: { version: 1, level: 1, blockAds: true, blockedApps: [], schedules: [], allowlist: [], lockedByAlly: false },
      moderator: false,
      consents: [],
      tokens: null,
      ...structuredClone(options.state),
    },
    on: (route, handler) => void (handlers[route] = handler),
    waitFor: (test) => arrivals.waitFor(test),
    calls: () => log.filter((r) => r.method !== 'OPTIONS').map((r) => `${r.method} ${r.target}`),
    close: async () => undefined,
  }

  const server = await listen(async (req, res) => {
    const request = await readRequest(req)
    arrivals.push(request)
    const origin = header(request, 'origin')
    const cors: Record<string, string> =
      origin && origins.has(origin) ? { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' } : {}
    if (request.method === 'OPTIONS') {
      res.writeHead(204, {
        ...cors,
        ...(cors['Access-Control-Allow-Origin'] && {
          'Access-Control-Allow-Methods': 'GET, POST, PATCH, PUT, DELETE',
          'Access-Control-Allow-Headers': 'Authorization, Content-Type, X-Unlock-Code',
          'Access-Control-Max-Age': '600',
        }),
      })
      res.end()
      return
    }
    const bearer = /^Bearer (.+)$/.exec(header(request, 'authorization') ?? '')?.[1]
    let reply: Reply
    if (!bearer || (api.state.tokens && !api.state.tokens.has(bearer))) {
      reply = { status: 401, body: { error: 'no_autorizado', message: 'Token no válido' } }
    } else {
      const handler = handlers[`${request.method} ${request.path}`]
      reply = handler
        ? await handler(request, api)
        : { status: 404, body: { error: 'no_encontrado', message: 'No existe' } }
    }
    const text = reply.raw ?? (reply.body === undefined ? '' : JSON.stringify(reply.body))
    res.writeHead(reply.status, {
      ...cors,
      ...(text !== '' && { 'Content-Type': reply.contentType ?? (reply.raw ? 'text/html' : 'application/json') }),
    })
    res.end(text)
  })
  api.url = server.url
  api.close = server.close
  return api
}
