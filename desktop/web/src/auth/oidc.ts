// The OpenID Connect sign-in client (a public client: authorization code with PKCE S256).
// The stored records are the only state that outlives a run: "ks.session" while signed in and
// "ks.login" while a sign-in waits for its return through the application's URL scheme.

import { CodedError } from '../remote/errors'
import type { HttpTransport } from '../remote/response'

/** A failed sign-in step, with the account server's or the client's own code. */
export class AuthError extends CodedError {
  constructor(code: string, message?: string) {
    super(code, message ?? '')
    this.name = 'AuthError'
  }
}

export interface AuthUser {
  sub: string
  email: string | null
  name: string | null
}

export interface AuthSession {
  idToken: string
  refreshToken: string | null
  expiresAt: number
  user: AuthUser
}

export interface PendingLogin {
  state: string
  nonce: string
  verifier: string
  redirectUri: string
}

export interface KeyValueStorage {
  getItem(key: string): string | null
  setItem(key: string, value: string): void
  removeItem(key: string): void
}

export interface OidcOptions {
  issuer: string
  clientId: string
  scope: string
  redirectUri: () => string
  storage: KeyValueStorage
  http: HttpTransport
  openUrl: (url: string) => Promise<void>
  now?: () => number
}

export interface OidcClient {
  startLogin(): Promise<void>
  completeLogin(url: string): Promise<AuthSession>
  idToken(options?: { force?: boolean }): Promise<string>
  refresh(): Promise<AuthSession>
  logout(): Promise<void>
  current(): AuthSession | null
  user(): AuthUser | null
  isLoggedIn(): boolean
}

interface Discovery {
  authorization_endpoint?: string
  token_endpoint?: string
  revocation_endpoint?: string
}

export const SESSION_KEY = 'ks.session'
export const LOGIN_KEY = 'ks.login'
const REFRESH_MARGIN_MS = 60_000
const FORM = 'application/x-www-form-urlencoded'

function base64url(bytes: Uint8Array): string {
  let binary = ''
  for (const byte of bytes) binary += String.fromCharCode(byte)
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

/** n bytes from the cryptographic random source in base64url form. */
export function randomToken(n: number): string {
  return base64url(crypto.getRandomValues(new Uint8Array(n)))
}

/** The S256 code challenge of a PKCE verifier. */
export async function pkceChallenge(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier))
  return base64url(new Uint8Array(digest))
}

/** The claims of a JWT, read without checking its signature (the API server checks it). */
export function decodeIdTokenPayload(token: unknown): Record<string, unknown> {
  const parts = typeof token === 'string' ? token.split('.') : []
  if (parts.length < 3) throw new AuthError('token_invalido', 'Token inválido')
  let b64 = parts[1].replace(/-/g, '+').replace(/_/g, '/')
  while (b64.length % 4 !== 0) b64 += '='
  const binary = atob(b64)
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0))
  const payload: unknown = JSON.parse(new TextDecoder().decode(bytes))
  if (typeof payload !== 'object' || payload === null || Array.isArray(payload)) {
    throw new AuthError('token_invalido', 'Token inválido')
  }
  return payload as Record<string, unknown>
}

/** Reads code and state from the redirect URL's query; the checks come in a fixed order. */
export function parseLoginReturn(url: string, expectedState: string): { code: string } {
  const query = url.includes('?') ? url.slice(url.indexOf('?') + 1).split('#')[0] : ''
  const params = new URLSearchParams(query)
  const error = params.get('error')
  if (error !== null) {
    throw new AuthError(error, params.get('error_description') || 'Korin ID rechazó el inicio de sesión')
  }
  const code = params.get('code')
  if (!code) throw new AuthError('sin_codigo', 'La respuesta de Korin ID no trae código')
  if (!expectedState || params.get('state') !== expectedState) {
    throw new AuthError('state_invalido', 'La respuesta no corresponde a este inicio de sesión')
  }
  return { code }
}

function claimText(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

export function createOidcClient(options: OidcOptions): OidcClient {
  const { storage, http, clientId } = options
  const now = options.now ?? (() => Date.now())
  let discovery: Discovery | null = null
  let refreshing: Promise<AuthSession> | null = null
  // Bumped by every sign-out and sign-in: a token answer that arrives for an older generation
  // belongs to a session that no longer exists and is never stored.
  let generation = 0

  function read<T>(key: string): T | null {
    try {
      const text = storage.getItem(key)
      if (text === null) return null
      const value: unknown = JSON.parse(text)
      return isRecord(value) ? (value as T) : null
    } catch {
      return null
    }
  }

  function write(key: string, value: unknown | null): void {
    if (value === null) storage.removeItem(key)
    else storage.setItem(key, JSON.stringify(value))
  }

  async function discover(): Promise<Discovery> {
    if (discovery) return discovery
    const response = await http(`${options.issuer}/.well-known/openid-configuration`, {
      method: 'GET',
      headers: { Accept: 'application/json' },
    })
    if (response.status < 200 || response.status > 299) {
      throw new AuthError('korin_id_no_disponible', 'No se pudo contactar a Korin ID')
    }
    const document = await response.json()
    discovery = isRecord(document) ? (document as Discovery) : {}
    return discovery
  }

  async function tokenRequest(params: [string, string][]): Promise<Record<string, unknown>> {
    const { token_endpoint } = await discover()
    const response = await http(String(token_endpoint), {
      method: 'POST',
      headers: { 'Content-Type': FORM, Accept: 'application/json' },
      body: new URLSearchParams([['client_id', clientId], ...params]).toString(),
    })
    let body: Record<string, unknown> = {}
    try {
      const parsed = await response.json()
      if (isRecord(parsed)) body = parsed
    } catch {
      // An unreadable answer counts as an empty one.
    }
    if (response.status < 200 || response.status > 299) {
      throw new AuthError(
        claimText(body.error) ?? 'token_rechazado',
        claimText(body.error_description) ?? 'Korin ID rechazó la solicitud',
      )
    }
    return body
  }

  /** Asks the account server to revoke `token`; a courtesy that never fails the caller. */
  async function revoke(token: string): Promise<void> {
    try {
      const { revocation_endpoint } = await discover()
      if (!revocation_endpoint) return
      await http(String(revocation_endpoint), {
        method: 'POST',
        headers: { 'Content-Type': FORM },
        body: new URLSearchParams([
          ['client_id', clientId],
          ['token', token],
          ['token_type_hint', 'refresh_token'],
        ]).toString(),
      })
    } catch {
      // The account server is unreachable: the token stays unused and expires there.
    }
  }

  function sessionFromTokens(tokens: Record<string, unknown>, nonce: string | null): AuthSession {
    const claims = decodeIdTokenPayload(tokens.id_token)
    if (nonce !== null && claims.nonce !== nonce) {
      throw new AuthError('nonce_invalido', 'El token no corresponde a este inicio de sesión')
    }
    const aud = claims.aud
    if (!(aud === clientId || (Array.isArray(aud) && aud.includes(clientId)))) {
      throw new AuthError('audiencia_invalida', 'El token no es para Korin Selden')
    }
    const session: AuthSession = {
      idToken: tokens.id_token as string,
      refreshToken: claimText(tokens.refresh_token) ?? read<AuthSession>(SESSION_KEY)?.refreshToken ?? null,
      expiresAt: Number(claims.exp) * 1000,
      user: {
        sub: typeof claims.sub === 'string' ? claims.sub : String(claims.sub ?? ''),
        email: claimText(claims.email),
        name: claimText(claims.name),
      },
    }
    write(SESSION_KEY, session)
    return session
  }

  async function runRefresh(): Promise<AuthSession> {
    const stored = read<AuthSession>(SESSION_KEY)
    if (!stored?.refreshToken) {
      // A session that cannot be renewed would lock the user out for good: drop it so the
      // sign-in screen is offered again.
      if (stored) write(SESSION_KEY, null)
      throw new AuthError('sesion_vencida', 'Tu sesión venció; vuelve a entrar')
    }
    const started = generation
    let tokens: Record<string, unknown>
    try {
      tokens = await tokenRequest([
        ['grant_type', 'refresh_token'],
        ['refresh_token', stored.refreshToken],
      ])
    } catch (error) {
      const current = started === generation
      if (current && error instanceof AuthError && error.code === 'invalid_grant') write(SESSION_KEY, null)
      throw error
    }
    if (started !== generation) {
      // The user signed out (or in again) while this refresh ran: its tokens are dropped, and a
      // refresh token it brought, which that sign-out never saw, is revoked.
      const received = claimText(tokens.refresh_token)
      if (received) await revoke(received)
      throw new AuthError('sin_sesion', 'Inicia sesión con Korin ID')
    }
    return sessionFromTokens(tokens, null)
  }

  const client: OidcClient = {
    async startLogin() {
      const { authorization_endpoint } = await discover()
      const pending: PendingLogin = {
        state: randomToken(16),
        nonce: randomToken(16),
        verifier: randomToken(48),
        redirectUri: options.redirectUri(),
      }
      write(LOGIN_KEY, pending)
      const url = new URL(String(authorization_endpoint))
      url.search = new URLSearchParams([
        ['client_id', clientId],
        ['response_type', 'code'],
        ['redirect_uri', pending.redirectUri],
        ['scope', options.scope],
        ['state', pending.state],
        ['nonce', pending.nonce],
        ['code_challenge', await pkceChallenge(pending.verifier)],
        ['code_challenge_method', 'S256'],
        ['prompt', 'consent'],
      ]).toString()
      await options.openUrl(url.toString())
    },

    async completeLogin(url) {
      const pending = read<PendingLogin>(LOGIN_KEY)
      if (!pending) throw new AuthError('sin_inicio', 'No hay un inicio de sesión en curso')
      const { code } = parseLoginReturn(url, pending.state)
      write(LOGIN_KEY, null)
      const started = generation
      const tokens = await tokenRequest([
        ['grant_type', 'authorization_code'],
        ['code', code],
        ['redirect_uri', pending.redirectUri],
        ['code_verifier', pending.verifier],
      ])
      if (started !== generation) {
        // Signed out while the code was exchanged: the sign-out holds.
        const received = claimText(tokens.refresh_token)
        if (received) await revoke(received)
        throw new AuthError('sin_sesion', 'Inicia sesión con Korin ID')
      }
      generation += 1
      refreshing = null
      return sessionFromTokens(tokens, pending.nonce)
    },

    refresh() {
      if (!refreshing) {
        const running: Promise<AuthSession> = runRefresh().finally(() => {
          if (refreshing === running) refreshing = null
        })
        refreshing = running
      }
      return refreshing
    },

    async idToken(tokenOptions = {}) {
      const session = read<AuthSession>(SESSION_KEY)
      if (!session) throw new AuthError('sin_sesion', 'Inicia sesión con Korin ID')
      if (tokenOptions.force || session.expiresAt - REFRESH_MARGIN_MS <= now()) {
        return (await client.refresh()).idToken
      }
      return session.idToken
    },

    async logout() {
      const session = read<AuthSession>(SESSION_KEY)
      write(SESSION_KEY, null)
      write(LOGIN_KEY, null)
      generation += 1
      refreshing = null
      if (session?.refreshToken) await revoke(session.refreshToken)
    },

    current: () => read<AuthSession>(SESSION_KEY),
    user: () => read<AuthSession>(SESSION_KEY)?.user ?? null,
    isLoggedIn: () => read<AuthSession>(SESSION_KEY) !== null,
  }
  return client
}
