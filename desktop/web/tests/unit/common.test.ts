import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { appState } from '../../src/app/state'
import { handleError, showToast } from '../../src/app/feedback'
import { ApiError } from '../../src/remote/errors'
import { AuthError } from '../../src/auth/oidc'
import { answerUnlock, askUnlockCode, unlockDigits, unlockPrompt, withUnlock } from '../../src/ui/unlock'
import { answerConsent, consentPrompt, consentText, ensureConsent, resetConsentCache } from '../../src/app/consent'
import type { ApiClient } from '../../src/remote/client'

/** Lets pending promise callbacks run. */
const settle = () => new Promise((r) => setTimeout(r, 0))

afterEach(() => vi.useRealTimers())

describe('showToast', () => {
  it('a second toast replaces the first and keeps its own 4000 ms', () => {
    vi.useFakeTimers()
    showToast('uno')
    expect(appState.toast).toEqual({ message: 'uno', kind: 'info' })
    vi.advanceTimersByTime(3000)
    showToast('dos', 'ok')
    vi.advanceTimersByTime(3999)
    expect(appState.toast).toEqual({ message: 'dos', kind: 'ok' })
    vi.advanceTimersByTime(1)
    expect(appState.toast).toBeNull()
  })
})

describe('handleError', () => {
  it.each([
    [new AuthError('sin_sesion', 'Inicia sesión con Korin ID'), 'Tu sesión venció. Vuelve a entrar con Korin ID.', true],
    [new AuthError('sesion_vencida', 'x'), 'Tu sesión venció. Vuelve a entrar con Korin ID.', true],
    [new AuthError('invalid_grant', 'x'), 'Tu sesión venció. Vuelve a entrar con Korin ID.', true],
    [new ApiError(409, 'ya_existe', 'Ya existe'), 'Ya existe', false],
    [new Error(''), 'Algo salió mal', false],
    ['texto suelto', 'Algo salió mal', false],
    [{ code: 'x' }, 'Algo salió mal', false],
  ])('%o', (error, message, clearsUser) => {
    appState.user = { sub: 'u', email: null, name: null }
    handleError(error)
    expect(appState.toast).toEqual({ message, kind: 'error' })
    expect(appState.user === null).toBe(clearsUser)
  })
})

describe('withUnlock', () => {
  const locked = (message: string) => new ApiError(423, 'candado', message)

  /** Plays the user: waits for the dialog, notes its error text and answers it. */
  async function answer(code: string | null): Promise<string> {
    await settle()
    expect(unlockPrompt.open).toBe(true)
    const shown = unlockPrompt.error
    answerUnlock(code)
    return shown
  }

  it('asks until the server accepts, showing the server message after a wrong code', async () => {
    const codes: (string | null)[] = []
    const replies = [locked('Con candado'), locked('Código incorrecto'), { ok: true }]
    const result = withUnlock(async (code) => {
      codes.push(code)
      const reply = replies.shift()
      if (reply instanceof Error) throw reply
      return reply
    })
    expect(await answer('11112222')).toBe('')
    expect(await answer('33334444')).toBe('Código incorrecto')
    expect(await result).toEqual({ ok: true })
    expect(codes).toEqual([null, '11112222', '33334444'])
    expect(unlockPrompt).toMatchObject({ open: false, error: '', resolve: null })
  })

  it('cancelling answers null', async () => {
    const result = withUnlock(() => Promise.reject(locked('Con candado')))
    await answer(null)
    expect(await result).toBeNull()
  })

  it('a second request while the dialog is open answers the first as cancelled', async () => {
    const first = askUnlockCode('')
    const second = askUnlockCode('otra')
    expect(await first).toBeNull()
    expect(unlockPrompt).toMatchObject({ open: true, error: 'otra' })
    answerUnlock('12345678')
    expect(await second).toBe('12345678')
  })

  it.each([
    [new ApiError(403, 'prohibido', 'No')],
    [new AuthError('sin_sesion', 'Inicia sesión con Korin ID')],
  ])('other failures pass through without a dialog', async (error) => {
    await expect(withUnlock(() => Promise.reject(error))).rejects.toBe(error)
    expect(unlockPrompt.open).toBe(false)
  })

  it.each([
    ['12345678', '12345678'],
    ['1234 5678', '12345678'],
    ['1234-5678', '12345678'],
    ['1234567', null],
    ['123456789', null],
    ['', null],
  ])('field %j gives %j', (field, digits) => expect(unlockDigits(field)).toBe(digits))
})

describe('ensureConsent', () => {
  let requests: string[]
  let consents: { kind: string; granted: boolean }[] | Error
  const client = {
    get: async (path: string) => {
      requests.push(`GET ${path}`)
      if (consents instanceof Error) throw consents
      return { consents }
    },
    post: async (path: string, body: unknown) => {
      requests.push(`POST ${path} ${JSON.stringify(body)}`)
      return null
    },
  } as unknown as ApiClient

  beforeEach(() => {
    requests = []
    consents = [
      { kind: 'terminos', granted: true },
      { kind: 'aliados', granted: false },
    ]
    resetConsentCache()
  })

  async function decide(accept: boolean) {
    await settle()
    expect(consentPrompt.open).toBe(true)
    const kind = consentPrompt.kind
    answerConsent(accept)
    return kind
  }

  it('a granted kind needs one read per run and no dialog', async () => {
    expect(await ensureConsent(client, 'terminos')).toBe(true)
    expect(await ensureConsent(client, 'terminos')).toBe(true)
    expect(requests).toEqual(['GET /v1/consents'])
    expect(consentPrompt.open).toBe(false)
  })

  it('declining answers false and sends nothing', async () => {
    const result = ensureConsent(client, 'aliados')
    expect(await decide(false)).toBe('aliados')
    expect(await result).toBe(false)
    expect(requests).toEqual(['GET /v1/consents'])
  })

  it('accepting records the interface version with the platform and remembers it', async () => {
    const result = ensureConsent(client, 'aliados', 'windows')
    await decide(true)
    expect(await result).toBe(true)
    const missing = ensureConsent(client, 'comunidad')
    await decide(true)
    await missing
    expect(await ensureConsent(client, 'comunidad')).toBe(true)
    expect(requests).toEqual([
      'GET /v1/consents',
      'POST /v1/consents {"kind":"aliados","version":"2026-12b","granted":true,"platform":"windows"}',
      'POST /v1/consents {"kind":"comunidad","version":"2026-12","granted":true,"platform":null}',
    ])
  })

  it('a failed read propagates and is tried again next time', async () => {
    consents = new ApiError(0, 'sin_conexion', 'No hay conexión con el servidor')
    await expect(ensureConsent(client, 'terminos')).rejects.toMatchObject({ code: 'sin_conexion' })
    consents = [{ kind: 'terminos', granted: true }]
    expect(await ensureConsent(client, 'terminos')).toBe(true)
    expect(requests).toEqual(['GET /v1/consents', 'GET /v1/consents'])
  })

  it('a cleared cache (sign-out) reads the next account consents', async () => {
    await ensureConsent(client, 'terminos')
    resetConsentCache()
    consents = []
    const result = ensureConsent(client, 'terminos')
    await decide(false)
    expect(await result).toBe(false)
  })

  it.each([
    ['terminos', 'Términos y privacidad', 'Acepto'],
    ['vpn', 'VPN local de protección', 'Acepto activar la VPN'],
    ['desconocido', 'Consentimiento', 'Acepto'],
    ['toString', 'Consentimiento', 'Acepto'],
  ])('consentText(%s)', (kind, title, accept) => {
    expect(consentText(kind)).toMatchObject({ title, accept })
  })
})

describe('signOut', () => {
  it('forgets the stored sign-in, the account data and the consents read for it', async () => {
    const { signOut } = await import('../../src/app/session')
    window.localStorage.setItem('ks.session', JSON.stringify({ idToken: 't', refreshToken: null, expiresAt: 0, user: { sub: 'u' } }))
    window.localStorage.setItem('ks.login', '{}')
    Object.assign(appState, { user: { sub: 'u', email: null, name: null }, profile: { onboarded: true, alias: null, gender: null }, policy: {}, status: {} })
    const reads: string[] = []
    const client = { get: async (p: string) => (reads.push(p), { consents: [{ kind: 'terminos', granted: true }] }) } as unknown as ApiClient
    resetConsentCache()
    await ensureConsent(client, 'terminos')
    await signOut()
    expect([window.localStorage.getItem('ks.session'), window.localStorage.getItem('ks.login')]).toEqual([null, null])
    expect([appState.user, appState.profile, appState.policy, appState.status]).toEqual([null, null, null, null])
    await ensureConsent(client, 'terminos')
    expect(reads).toEqual(['/v1/consents', '/v1/consents'])
  })
})
