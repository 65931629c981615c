// A fake OpenID Connect account server on loopback: discovery, authorize (redirects to the
// redirect URI with a code), token (authorization code with PKCE S256, refresh) and revocation.
// ID tokens are unsigned: the interface reads their claims and leaves signatures to the API.

import { createHash, randomBytes } from 'node:crypto'
import { listen, readRequest, waiter, type LoggedRequest } from './http-util'

export interface FakeAccountUser {
  sub: string
  email: string | null
  name: string | null
}

export interface FakeAccount {
  /** The issuer URL (base + "/oidc"). */
  issuer: string
  origin: string
  log: LoggedRequest[]
  user: FakeAccountUser
  /** Every ID token issued so far, in order. */
  issued: string[]
  /** When true, refresh grants are refused with invalid_grant. */
  refuseRefresh: boolean
  /** Answers the token endpoint only once opened (a slow exchange). */
  holdToken: Promise<void> | null
  waitFor(test: (r: LoggedRequest) => boolean): Promise<LoggedRequest>
  /** Plays the system browser: follows the authorize URL and answers the redirect it gets. */
  authorize(url: string): Promise<string>
  idToken(claims: Record<string, unknown>): string
  /** A refresh token the server will honour, as if issued by an earlier sign-in. */
  grantRefresh(): string
  close(): Promise<void>
}

const b64url = (b: Buffer | string) => Buffer.from(b).toString('base64url')

export async function startFakeAccount(options: { clientId?: string; user?: FakeAccountUser } = {}): Promise<FakeAccount> {
  const clientId = options.clientId ?? 'korin-selden'
  const log: LoggedRequest[] = []
  const arrivals = waiter(log)
  const codes = new Map<string, { challenge: string; nonce: string; redirectUri: string }>()
  const refreshTokens = new Set<string>()
  let serial = 0

  const account: FakeAccount = {
    issuer: '',
    origin: '',
    log,
    user: options.user ?? { sub: 'usuario-1', email: 'ana@example.test', name: 'Ana Quispe' },
    issued: [],
    refuseRefresh: false,
    holdToken: null,
    waitFor: (test) => arrivals.waitFor(test),
    async authorize(url) {
      const response = await fetch(url, { redirect: 'manual' })
      const location = response.headers.get('location')
      if (response.status !== 302 || !location) throw new Error(`authorize answered ${response.status}`)
      return location
    },
    idToken: (claims) => `${b64url('{"alg":"none","typ":"JWT"}')}.${b64url(JSON.stringify(claims))}.`,
    grantRefresh() {
      const token = `rt-earlier-${b64url(randomBytes(6))}`
      refreshTokens.add(token)
      return token
    },
    close: async () => undefined,
  }

  function issue(nonce: string | null) {
    serial += 1
    const claims: Record<string, unknown> = {
      iss: account.issuer,
      aud: clientId,
      sub: account.user.sub,
      email: account.user.email,
      name: account.user.name,
      exp: Math.floor(Date.now() / 1000) + 3600,
      n: serial,
    }
    if (nonce !== null) claims.nonce = nonce
    const idToken = account.idToken(claims)
    const refreshToken = `rt-${serial}-${b64url(randomBytes(6))}`
    account.issued.push(idToken)
    refreshTokens.add(refreshToken)
    return { id_token: idToken, refresh_token: refreshToken, token_type: 'Bearer', expires_in: 3600 }
  }

  const server = await listen(async (req, res) => {
    const request = await readRequest(req)
    arrivals.push(request)
    const send = (status: number, body: unknown) => {
      res.writeHead(status, { 'Content-Type': 'application/json' })
      res.end(JSON.stringify(body))
    }
    const path = request.path.replace(/^\/oidc/, '')
    if (request.method === 'GET' && path === '/.well-known/openid-configuration') {
      return send(200, {
        issuer: account.issuer,
        authorization_endpoint: `${account.issuer}/authorize`,
        token_endpoint: `${account.issuer}/token`,
        revocation_endpoint: `${account.issuer}/revoke`,
      })
    }
    if (request.method === 'GET' && path === '/authorize') {
      const q = request.query
      if (q.get('client_id') !== clientId || q.get('response_type') !== 'code' || q.get('code_challenge_method') !== 'S256') {
        return send(400, { error: 'invalid_request' })
      }
      const code = b64url(randomBytes(12))
      codes.set(code, { challenge: q.get('code_challenge') ?? '', nonce: q.get('nonce') ?? '', redirectUri: q.get('redirect_uri') ?? '' })
      const back = new URLSearchParams({ code, state: q.get('state') ?? '' })
      res.writeHead(302, { Location: `${q.get('redirect_uri')}?${back}` })
      return res.end()
    }
    if (request.method === 'POST' && path === '/token') {
      if (account.holdToken) await account.holdToken
      const form = new URLSearchParams(request.body)
      if (form.get('client_id') !== clientId) return send(401, { error: 'invalid_client' })
      if (form.get('grant_type') === 'authorization_code') {
        const pending = codes.get(form.get('code') ?? '')
        codes.delete(form.get('code') ?? '')
        const verifier = form.get('code_verifier') ?? ''
        const challenge = b64url(createHash('sha256').update(verifier).digest())
        if (!pending || pending.redirectUri !== form.get('redirect_uri') || pending.challenge !== challenge) {
          return send(400, { error: 'invalid_grant', error_description: 'El código no es válido' })
        }
        return send(200, issue(pending.nonce))
      }
      if (form.get('grant_type') === 'refresh_token') {
        if (account.refuseRefresh || !refreshTokens.has(form.get('refresh_token') ?? '')) {
          return send(400, { error: 'invalid_grant', error_description: 'La sesión terminó' })
        }
        const { id_token } = issue(null)
        return send(200, { id_token, token_type: 'Bearer', expires_in: 3600 })
      }
      return send(400, { error: 'unsupported_grant_type' })
    }
    if (request.method === 'POST' && path === '/revoke') {
      refreshTokens.delete(new URLSearchParams(request.body).get('token') ?? '')
      res.writeHead(200)
      return res.end()
    }
    send(404, { error: 'not_found' })
  })
  account.origin = server.url
  account.issuer = `${server.url}/oidc`
  account.close = server.close
  return account
}
