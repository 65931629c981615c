import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApiClient, apiPath, type CallOptions, type ConsentDemand } from '../../src/remote/client'
import { ApiError } from '../../src/remote/errors'
import { AuthError } from '../../src/auth/oidc'
import { bufferedResponse, type HttpRequest } from '../../src/remote/response'

interface Sent {
  url: string
  method: string
  headers: Record<string, string>
  body?: string
}
type Answer = { status: number; body?: string } | Error

/** A scripted server: answers in order, logs every request. */
function scripted(answers: Answer[]) {
  const sent: Sent[] = []
  const fetchImpl = async (url: string, init: HttpRequest) => {
    sent.push({ url, ...init })
    const answer = answers.shift()
    if (!answer) throw new Error('unexpected request')
    if (answer instanceof Error) throw answer
    return bufferedResponse(answer)
  }
  return { sent, fetchImpl }
}

function client(answers: Answer[], extra: { onConsent?: (c: ConsentDemand) => Promise<boolean>; getToken?: () => Promise<string> } = {}) {
  const server = scripted(answers)
  const tokens: (boolean | undefined)[] = []
  const slow: boolean[] = []
  const api = createApiClient({
    baseUrl: 'https://api.test',
    getToken: extra.getToken ?? (async (o) => {
      tokens.push(o?.force)
      return o?.force ? 'fresh' : 'stale'
    }),
    fetchImpl: server.fetchImpl,
    onSlow: (s) => slow.push(s),
    onConsent: extra.onConsent,
  })
  return { api, ...server, tokens, slow }
}

const json = (status: number, value: unknown) => ({ status, body: JSON.stringify(value) })

afterEach(() => vi.useRealTimers())

describe('answers', () => {
  const cases: { name: string; answers: Answer[]; result?: unknown; error?: Partial<ApiError> }[] = [
    { name: '200 with JSON', answers: [json(200, { a: 1 })], result: { a: 1 } },
    { name: '204', answers: [{ status: 204 }], result: null },
    { name: '200 with an empty body', answers: [{ status: 200, body: '' }], result: null },
    {
      name: 'error status with JSON',
      answers: [json(409, { error: 'ya_existe', message: 'Ya existe' })],
      error: { status: 409, code: 'ya_existe', message: 'Ya existe', data: { error: 'ya_existe', message: 'Ya existe' } },
    },
    { name: 'error status with an empty object', answers: [json(500, {})], error: { status: 500, code: 'error', message: 'Algo salió mal' } },
    { name: 'error status without a body', answers: [{ status: 503 }], error: { status: 503, code: 'error', message: 'Algo salió mal', data: null } },
    { name: 'HTML on 502', answers: [{ status: 502, body: '<html>Bad gateway</html>' }], error: { status: 0, code: 'sin_conexion', message: 'No hay conexión con el servidor', data: null } },
    { name: 'HTML on 200', answers: [{ status: 200, body: '<!doctype html>' }], error: { status: 0, code: 'sin_conexion' } },
    { name: 'not delivered', answers: [new TypeError('Failed to fetch')], error: { status: 0, code: 'sin_conexion' } },
    { name: '401 twice', answers: [json(401, { error: 'no_autorizado' }), json(401, { error: 'token_vencido' })], error: { status: 401, code: 'token_vencido' } },
    { name: '423 outside the unlock step', answers: [json(423, { error: 'candado', message: 'Con candado' })], error: { status: 423, code: 'candado', message: 'Con candado' } },
    { name: '428 without a consent record', answers: [json(428, { error: 'falta' })], error: { status: 428, code: 'falta' } },
  ]
  it.each(cases)('$name', async ({ answers, result, error }) => {
    const { api, slow } = client(answers)
    const outcome = api.get('/v1/me')
    if (error) {
      const thrown = await outcome.catch((e: unknown) => e)
      expect(thrown).toBeInstanceOf(ApiError)
      expect(thrown).toMatchObject(error)
    } else {
      expect(await outcome).toEqual(result)
    }
    expect(slow.at(-1)).toBe(false)
  })
})

describe('requests', () => {
  const cases: { name: string; call: (api: ReturnType<typeof client>['api']) => Promise<unknown>; method: string; body?: string; headers: Record<string, string> }[] = [
    { name: 'get', call: (api) => api.get('/v1/me'), method: 'GET', headers: { Accept: 'application/json', Authorization: 'Bearer stale' } },
    {
      name: 'post with a body and an unlock code',
      call: (api) => api.post('/v1/x', { a: 'ñ' }, { unlockCode: '12345678' }),
      method: 'POST',
      body: '{"a":"ñ"}',
      headers: { Accept: 'application/json', Authorization: 'Bearer stale', 'Content-Type': 'application/json', 'X-Unlock-Code': '12345678' },
    },
    { name: 'patch with null as the body', call: (api) => api.patch('/v1/x', null), method: 'PATCH', body: 'null', headers: { Accept: 'application/json', Authorization: 'Bearer stale', 'Content-Type': 'application/json' } },
    { name: 'post without a body', call: (api) => api.post('/v1/x'), method: 'POST', headers: { Accept: 'application/json', Authorization: 'Bearer stale' } },
    { name: 'del with an empty unlock code', call: (api) => api.del('/v1/x', { unlockCode: '' } as CallOptions), method: 'DELETE', headers: { Accept: 'application/json', Authorization: 'Bearer stale' } },
  ]
  it.each(cases)('$name', async ({ call, method, body, headers }) => {
    const c = client([{ status: 204 }])
    await call(c.api)
    expect(c.sent).toEqual([{ url: expect.stringMatching(/^https:\/\/api\.test\/v1\//), method, headers, body }])
  })
})

describe('sign-in rules', () => {
  it('repeats once after a 401 with a forced token', async () => {
    const c = client([json(401, {}), json(200, { ok: true })])
    expect(await c.api.put('/v1/x', { v: 1 })).toEqual({ ok: true })
    expect(c.tokens).toEqual([undefined, true])
    expect(c.sent.map((s) => [s.headers.Authorization, s.body])).toEqual([
      ['Bearer stale', '{"v":1}'],
      ['Bearer fresh', '{"v":1}'],
    ])
  })

  it('passes the sign-in client errors through unchanged', async () => {
    const lost = new AuthError('sesion_vencida', 'Tu sesión venció; vuelve a entrar')
    const c = client([], { getToken: () => Promise.reject(lost) })
    await expect(c.api.get('/v1/me')).rejects.toBe(lost)
    expect(c.sent).toEqual([])
  })
})

describe('consent demand', () => {
  const demand = json(428, { error: 'consentimiento', consent: { kind: 'aliados', version: '2026-12b' } })

  it('accepted: records the server version and repeats the call once', async () => {
    const asked: ConsentDemand[] = []
    const c = client([demand, { status: 204 }, json(200, { done: 1 })], {
      onConsent: async (consent) => (asked.push(consent), true),
    })
    expect(await c.api.post('/v1/allies/invite', { relation: 'amigo' }, { unlockCode: '11112222' })).toEqual({ done: 1 })
    expect(asked).toEqual([{ kind: 'aliados', version: '2026-12b' }])
    expect(c.sent.map((s) => [s.method, s.url, s.body, s.headers['X-Unlock-Code']])).toEqual([
      ['POST', 'https://api.test/v1/allies/invite', '{"relation":"amigo"}', '11112222'],
      ['POST', 'https://api.test/v1/consents', '{"kind":"aliados","version":"2026-12b","granted":true}', undefined],
      ['POST', 'https://api.test/v1/allies/invite', '{"relation":"amigo"}', '11112222'],
    ])
  })

  it('declined: fails with its own code and sends nothing more', async () => {
    const c = client([demand], { onConsent: async () => false })
    await expect(c.api.get('/v1/x')).rejects.toMatchObject({ status: 428, code: 'consentimiento_rechazado', message: 'Sin tu consentimiento no se puede continuar' })
    expect(c.sent).toHaveLength(1)
  })

  it('a second 428 is an ordinary error', async () => {
    const c = client([demand, { status: 204 }, json(428, { error: 'otra_vez', consent: { kind: 'aliados', version: '2' } })], { onConsent: async () => true })
    await expect(c.api.get('/v1/x')).rejects.toMatchObject({ status: 428, code: 'otra_vez' })
  })

  it('a failed consent record is the call failure', async () => {
    const c = client([demand, json(500, { error: 'caido' })], { onConsent: async () => true })
    await expect(c.api.get('/v1/x')).rejects.toMatchObject({ status: 500, code: 'caido' })
    expect(c.sent).toHaveLength(2)
  })
})

describe('slow-server banner', () => {
  it('is raised at 4000 ms and lowered when the call ends', async () => {
    vi.useFakeTimers()
    let release!: () => void
    const slow: boolean[] = []
    const api = createApiClient({
      baseUrl: 'https://api.test',
      getToken: async () => 't',
      onSlow: (s) => slow.push(s),
      fetchImpl: () => new Promise((resolve) => (release = () => resolve(bufferedResponse({ status: 204 })))),
    })
    const call = api.get('/v1/me')
    await vi.advanceTimersByTimeAsync(3999)
    expect(slow).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(slow).toEqual([true])
    release()
    await call
    expect(slow).toEqual([true, false])
  })

  it('is never raised for a call that ends sooner', async () => {
    vi.useFakeTimers()
    const c = client([{ status: 204 }])
    await c.api.get('/v1/me')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(c.slow).toEqual([false])
  })
})

describe('apiPath', () => {
  it.each([
    [apiPath`/v1/plans/${'a/b?c'}/progress`, '/v1/plans/a%2Fb%3Fc/progress'],
    [apiPath`/v1/community/posts?before=${'1&x=2'}`, '/v1/community/posts?before=1%26x%3D2'],
    [apiPath`/v1/devices/${42}`, '/v1/devices/42'],
  ])('%s', (built, expected) => expect(built).toBe(expected))
})
