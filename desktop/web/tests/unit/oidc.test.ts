import { beforeEach, describe, expect, it } from 'vitest'
import {
  AuthError,
  createOidcClient,
  decodeIdTokenPayload,
  pkceChallenge,
  type AuthSession,
} from '../../src/auth/oidc'
import { bufferedResponse, type HttpRequest, type HttpResponse } from '../../src/remote/response'

const ISSUER = 'https://id.test/oidc'
const NOW = 1_800_000_000_000

function b64url(text: string): string {
  return Buffer.from(text, 'utf8').toString('base64url')
}
/** An unsigned ID token: the client reads the claims and leaves the signature to the API server. */
function idToken(claims: Record<string, unknown>): string {
  return `${b64url('{"alg":"none"}')}.${b64url(JSON.stringify(claims))}.`
}

interface Call {
  url: string
  method: string
  headers: Record<string, string>
  body?: string
}

/** An in-memory account server with a request log and per-endpoint overrides. */
function accountServer() {
  const calls: Call[] = []
  const store = new Map<string, string>()
  const opened: string[] = []
  type Answer = { status: number; body: unknown }
  const answers: Record<string, (call: Call) => Answer | Promise<Answer>> = {
    '/.well-known/openid-configuration': () => ({
      status: 200,
      body: {
        authorization_endpoint: `${ISSUER}/authorize?lang=es`,
        token_endpoint: `${ISSUER}/token`,
        revocation_endpoint: `${ISSUER}/revoke`,
      },
    }),
    '/token': () => ({ status: 200, body: {} }),
    '/revoke': () => ({ status: 200, body: {} }),
  }
  const http = async (url: string, init: HttpRequest): Promise<HttpResponse> => {
    const call = { url, ...init }
    calls.push(call)
    const answer = await answers[url.slice(ISSUER.length).split('?')[0]]?.(call)
    if (!answer) throw new TypeError('Failed to fetch')
    // A text body is sent as it is (so that it can be unreadable), anything else as JSON.
    const body = typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body)
    return bufferedResponse({ status: answer.status, url, body })
  }
  let now = NOW
  const client = createOidcClient({
    issuer: ISSUER,
    clientId: 'korin-selden',
    scope: 'openid email profile offline_access',
    redirectUri: () => 'com.korinsw.selden:/oauth',
    storage: {
      getItem: (k) => store.get(k) ?? null,
      setItem: (k, v) => void store.set(k, v),
      removeItem: (k) => void store.delete(k),
    },
    http,
    openUrl: async (url) => void opened.push(url),
    now: () => now,
  })
  return {
    calls,
    store,
    opened,
    answers,
    client,
    setNow: (t: number) => (now = t),
    session: () => JSON.parse(store.get('ks.session') ?? 'null') as AuthSession | null,
    pending: () => JSON.parse(store.get('ks.login') ?? 'null'),
    form: (call: Call) => [...new URLSearchParams(call.body)],
  }
}

function signedIn(s: ReturnType<typeof accountServer>, session: Partial<AuthSession> = {}) {
  s.store.set(
    'ks.session',
    JSON.stringify({
      idToken: 'old',
      refreshToken: 'r1',
      expiresAt: NOW + 3_600_000,
      user: { sub: 'u1', email: null, name: null },
      ...session,
    }),
  )
}

let s: ReturnType<typeof accountServer>
beforeEach(() => {
  s = accountServer()
})

describe('startLogin', () => {
  it('stores the pending sign-in and opens the authorize URL with the parameters in order', async () => {
    await s.client.startLogin()
    const pending = s.pending()
    expect(pending.state).toMatch(/^[A-Za-z0-9_-]{22}$/)
    expect(pending.nonce).toMatch(/^[A-Za-z0-9_-]{22}$/)
    expect(pending.verifier).toMatch(/^[A-Za-z0-9_-]{64}$/)
    expect(pending.redirectUri).toBe('com.korinsw.selden:/oauth')
    const [url] = s.opened
    expect(url.startsWith(`${ISSUER}/authorize?client_id=`)).toBe(true)
    expect(url).toContain('&scope=openid+email+profile+offline_access&')
    expect(url).not.toContain('lang=es')
    const params = [...new URL(url).searchParams]
    expect(params).toEqual([
      ['client_id', 'korin-selden'],
      ['response_type', 'code'],
      ['redirect_uri', 'com.korinsw.selden:/oauth'],
      ['scope', 'openid email profile offline_access'],
      ['state', pending.state],
      ['nonce', pending.nonce],
      ['code_challenge', await pkceChallenge(pending.verifier)],
      ['code_challenge_method', 'S256'],
      ['prompt', 'consent'],
    ])
  })

  it('fails when the account server is unavailable and keeps nothing', async () => {
    s.answers['/.well-known/openid-configuration'] = () => ({ status: 503, body: {} })
    await expect(s.client.startLogin()).rejects.toMatchObject({ code: 'korin_id_no_disponible', message: 'No se pudo contactar a Korin ID' })
    expect(s.pending()).toBeNull()
    s.answers['/.well-known/openid-configuration'] = () => ({ status: 200, body: { authorization_endpoint: `${ISSUER}/authorize` } })
    await s.client.startLogin()
    expect(s.opened).toHaveLength(1)
  })
})

it('pkceChallenge is the RFC 7636 example', async () => {
  expect(await pkceChallenge('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk')).toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM')
})

describe('completeLogin', () => {
  async function begin() {
    await s.client.startLogin()
    return s.pending() as { state: string; nonce: string; verifier: string }
  }

  const refusals: { name: string; url: (state: string) => string; code: string; message: string }[] = [
    { name: 'error without description', url: () => 'com.korinsw.selden:/oauth?error=access_denied', code: 'access_denied', message: 'Korin ID rechazó el inicio de sesión' },
    { name: 'error with description', url: (st) => `com.korinsw.selden:/oauth?error=x&error_description=No+quiso&code=c&state=${st}`, code: 'x', message: 'No quiso' },
    { name: 'no code', url: (st) => `com.korinsw.selden:/oauth?state=${st}`, code: 'sin_codigo', message: 'La respuesta de Korin ID no trae código' },
    { name: 'other state', url: () => 'com.korinsw.selden:/oauth?code=c&state=otro', code: 'state_invalido', message: 'La respuesta no corresponde a este inicio de sesión' },
    { name: 'no state', url: () => 'com.korinsw.selden:/oauth?code=c', code: 'state_invalido', message: 'La respuesta no corresponde a este inicio de sesión' },
  ]
  it.each(refusals)('$name keeps the pending sign-in', async ({ url, code, message }) => {
    const pending = await begin()
    const thrown = await s.client.completeLogin(url(pending.state)).catch((e) => e)
    expect(thrown).toBeInstanceOf(AuthError)
    expect(thrown).toMatchObject({ code, message })
    expect(s.pending()).toEqual(pending)
    expect(s.calls.filter((c) => c.url.endsWith('/token'))).toEqual([])
  })

  it('exchanges the code and stores the session from UTF-8 claims', async () => {
    const pending = await begin()
    s.answers['/token'] = () => ({
      status: 200,
      body: {
        id_token: idToken({ sub: 'u-9', email: '', name: 'José Ñandú', aud: ['otra', 'korin-selden'], nonce: pending.nonce, exp: 1_800_003_600 }),
        refresh_token: 'r-9',
      },
    })
    const session = await s.client.completeLogin(`com.korinsw.selden:/oauth?code=c%2B1&state=${pending.state}#x`)
    expect(session).toEqual({
      idToken: expect.any(String),
      refreshToken: 'r-9',
      expiresAt: 1_800_003_600_000,
      user: { sub: 'u-9', email: null, name: 'José Ñandú' },
    })
    expect(s.session()).toEqual(session)
    expect(s.pending()).toBeNull()
    const token = s.calls.find((c) => c.url.endsWith('/token'))!
    expect(token.headers).toEqual({ 'Content-Type': 'application/x-www-form-urlencoded', Accept: 'application/json' })
    expect(s.form(token)).toEqual([
      ['client_id', 'korin-selden'],
      ['grant_type', 'authorization_code'],
      ['code', 'c+1'],
      ['redirect_uri', 'com.korinsw.selden:/oauth'],
      ['code_verifier', pending.verifier],
    ])
    // The same return a second time finds no pending sign-in.
    await expect(s.client.completeLogin(`com.korinsw.selden:/oauth?code=c&state=${pending.state}`)).rejects.toMatchObject({ code: 'sin_inicio', message: 'No hay un inicio de sesión en curso' })
  })

  const tokenFaults: { name: string; answer: { status: number; body: unknown }; code: string; message: string }[] = [
    { name: 'wrong nonce', answer: { status: 200, body: { id_token: idToken({ sub: 'u', aud: 'korin-selden', nonce: 'otro', exp: 1 }) } }, code: 'nonce_invalido', message: 'El token no corresponde a este inicio de sesión' },
    { name: 'audience list without the client', answer: { status: 200, body: { id_token: idToken({ sub: 'u', aud: ['otra'], nonce: 'N', exp: 1 }) } }, code: 'audiencia_invalida', message: 'El token no es para Korin Selden' },
    { name: 'token without a payload part', answer: { status: 200, body: { id_token: 'abc' } }, code: 'token_invalido', message: 'Token inválido' },
    { name: 'refusal with a body', answer: { status: 400, body: { error: 'invalid_grant', error_description: 'Código usado' } }, code: 'invalid_grant', message: 'Código usado' },
    { name: 'refusal with an unreadable body', answer: { status: 400, body: 'not json{' }, code: 'token_rechazado', message: 'Korin ID rechazó la solicitud' },
  ]
  it.each(tokenFaults)('$name fails and stores no session', async ({ answer, code, message }) => {
    const pending = await begin()
    s.answers['/token'] = () => {
      const body = answer.body as Record<string, unknown>
      if (typeof body === 'object' && typeof body.id_token === 'string' && body.id_token.includes('.')) {
        const claims = decodeIdTokenPayload(body.id_token)
        if (claims.nonce === 'N') claims.nonce = pending.nonce
        return { status: answer.status, body: { id_token: idToken(claims) } }
      }
      return answer
    }
    await expect(s.client.completeLogin(`com.korinsw.selden:/oauth?code=c&state=${pending.state}`)).rejects.toMatchObject({ code, message })
    expect(s.session()).toBeNull()
    expect(s.pending()).toBeNull()
  })
})

describe('idToken and refresh', () => {
  const fresh = (extra: Record<string, unknown> = {}) => ({
    status: 200,
    body: { id_token: idToken({ sub: 'u1', aud: 'korin-selden', nonce: 'whatever', exp: 1_800_007_200 }), ...extra },
  })

  it.each([
    { name: '61 s ahead is used as it is', ahead: 61_000, refreshed: false },
    { name: '60 s ahead is refreshed', ahead: 60_000, refreshed: true },
    { name: '59 s ahead is refreshed', ahead: 59_000, refreshed: true },
    { name: 'expired is refreshed', ahead: -1, refreshed: true },
  ])('$name', async ({ ahead, refreshed }) => {
    signedIn(s, { expiresAt: NOW + ahead })
    s.answers['/token'] = () => fresh()
    const token = await s.client.idToken()
    expect(token === 'old').toBe(!refreshed)
  })

  it('merges overlapping refreshes and keeps the refresh token the answer lacks', async () => {
    signedIn(s)
    let exchanges = 0
    s.answers['/token'] = () => (exchanges++, fresh())
    const waiting = [s.client.idToken({ force: true }), s.client.refresh(), s.client.idToken({ force: true })]
    const tokens = await Promise.all(waiting)
    expect(exchanges).toBe(1)
    expect(new Set(tokens.map((t) => (typeof t === 'string' ? t : t.idToken))).size).toBe(1)
    expect(s.session()).toMatchObject({ refreshToken: 'r1', expiresAt: 1_800_007_200_000 })
    const form = s.form(s.calls.find((c) => c.url.endsWith('/token'))!)
    expect(form).toEqual([
      ['client_id', 'korin-selden'],
      ['grant_type', 'refresh_token'],
      ['refresh_token', 'r1'],
    ])
  })

  it('a refused refresh (invalid_grant) ends the session for every waiter', async () => {
    signedIn(s)
    s.answers['/token'] = () => ({ status: 400, body: { error: 'invalid_grant' } })
    const results = await Promise.allSettled([s.client.idToken({ force: true }), s.client.idToken({ force: true })])
    expect(results.map((r) => r.status === 'rejected' && (r.reason as AuthError).code)).toEqual(['invalid_grant', 'invalid_grant'])
    expect(s.client.isLoggedIn()).toBe(false)
  })

  it('other refresh failures keep the session', async () => {
    signedIn(s)
    s.answers['/token'] = () => ({ status: 500, body: { error: 'server_error' } })
    await expect(s.client.refresh()).rejects.toMatchObject({ code: 'server_error' })
    delete s.answers['/token']
    await expect(s.client.refresh()).rejects.toBeInstanceOf(TypeError)
    expect(s.client.isLoggedIn()).toBe(true)
  })

  it('a refreshed token for another audience is refused', async () => {
    signedIn(s)
    s.answers['/token'] = () => ({ status: 200, body: { id_token: idToken({ sub: 'u1', aud: 'otra', exp: 1 }) } })
    await expect(s.client.refresh()).rejects.toMatchObject({ code: 'audiencia_invalida' })
  })

  it('a session that cannot be renewed is removed so the user can sign in again', async () => {
    signedIn(s, { refreshToken: null, expiresAt: NOW })
    await expect(s.client.idToken()).rejects.toMatchObject({ code: 'sesion_vencida', message: 'Tu sesión venció; vuelve a entrar' })
    expect(s.client.isLoggedIn()).toBe(false)
    await expect(s.client.idToken()).rejects.toMatchObject({ code: 'sin_sesion', message: 'Inicia sesión con Korin ID' })
    expect(s.calls).toEqual([])
  })
})

describe('a refresh still running when the session changes', () => {
  /** Holds the token endpoint's answer until `release` is called. */
  let nonce: string | undefined
  function holdRefresh() {
    let release: () => void = () => {}
    const held = new Promise<void>((resolve) => (release = resolve))
    s.answers['/token'] = async (call) => {
      if (!call.body?.includes('grant_type=refresh_token')) {
        return { status: 200, body: { id_token: idToken({ sub: 'u2', aud: 'korin-selden', nonce, exp: 1_800_009_000 }), refresh_token: 'r-new' } }
      }
      await held
      return { status: 200, body: { id_token: idToken({ sub: 'u1', aud: 'korin-selden', exp: 1_800_007_200 }), refresh_token: 'r-late' } }
    }
    return release
  }
  const revoked = () => s.calls.filter((c) => c.url.endsWith('/revoke')).map((c) => new URLSearchParams(c.body).get('token'))

  it.each([
    {
      name: 'a sign-out is not undone',
      change: async () => s.client.logout(),
      after: null,
      revoked: ['r1', 'r-late'],
    },
    {
      name: 'another sign-in is not overwritten',
      change: async () => {
        await s.client.startLogin()
        const { state, nonce: sent } = s.pending() as { state: string; nonce: string }
        nonce = sent
        await s.client.completeLogin(`com.korinsw.selden:/oauth?code=c&state=${state}`)
      },
      after: { sub: 'u2', refreshToken: 'r-new' },
      revoked: ['r-late'],
    },
  ])('$name: the late answer is dropped and its refresh token revoked', async ({ change, after, revoked: expected }) => {
    signedIn(s)
    const release = holdRefresh()
    const refreshing = s.client.refresh()
    await new Promise((resolve) => setTimeout(resolve, 0))
    await change()
    release()
    await expect(refreshing).rejects.toMatchObject({ code: 'sin_sesion' })
    const session = s.session()
    expect(session && { sub: session.user.sub, refreshToken: session.refreshToken }).toEqual(after)
    expect(revoked()).toEqual(expected)
  })

  it('a refused late refresh leaves the new sign-in alone', async () => {
    signedIn(s)
    let release: () => void = () => {}
    const held = new Promise<void>((resolve) => (release = resolve))
    s.answers['/token'] = async () => (await held, { status: 400, body: { error: 'invalid_grant' } })
    const refreshing = s.client.refresh()
    await new Promise((resolve) => setTimeout(resolve, 0))
    await s.client.logout()
    signedIn(s, { idToken: 'otra', refreshToken: 'r9' })  // as if signed in again meanwhile
    release()
    await expect(refreshing).rejects.toMatchObject({ code: 'invalid_grant' })
    expect(s.session()).toMatchObject({ idToken: 'otra', refreshToken: 'r9' })
  })
})

describe('stored records', () => {
  it.each(['not json', '"text"', 'null', '[1]'])('%s under ks.session counts as signed out', (text) => {
    s.store.set('ks.session', text)
    expect(s.client.isLoggedIn()).toBe(false)
    expect(s.client.current()).toBeNull()
    expect(s.client.user()).toBeNull()
  })
})

describe('logout', () => {
  it('removes both records first, then revokes the refresh token', async () => {
    signedIn(s)
    s.store.set('ks.login', '{}')
    s.answers['/revoke'] = () => {
      expect(s.store.size).toBe(0)
      return { status: 200, body: {} }
    }
    await s.client.logout()
    const revoke = s.calls.find((c) => c.url.endsWith('/revoke'))!
    expect(revoke.headers).toEqual({ 'Content-Type': 'application/x-www-form-urlencoded' })
    expect(s.form(revoke)).toEqual([
      ['client_id', 'korin-selden'],
      ['token', 'r1'],
      ['token_type_hint', 'refresh_token'],
    ])
  })

  it('without a refresh token makes no request', async () => {
    signedIn(s, { refreshToken: null })
    await s.client.logout()
    expect(s.calls).toEqual([])
    expect(s.client.isLoggedIn()).toBe(false)
  })

  it('signs out even when the account server is unreachable', async () => {
    signedIn(s)
    delete s.answers['/.well-known/openid-configuration']
    await s.client.logout()
    expect(s.client.isLoggedIn()).toBe(false)
  })
})
