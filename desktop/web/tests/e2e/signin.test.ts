// Sign-in end to end: the login screen opens the account server's page through the shell's
// opener, the "browser" (the fake account server) redirects to the application's scheme, and the
// return reaches the page as a start URL (cold start) or as the new-URL event (warm start).
import { describe, expect, it } from 'vitest'
import { header } from '../fakes/http-util'
import { routeIs, world, type World } from './harness'

/** Starts the sign-in on the login screen and answers the redirect URL the account server made. */
async function startSignIn(w: World): Promise<string> {
  await w.go('/bienvenida')
  const button = w.page.getByRole('button', { name: 'Entrar con Korin ID' })
  await button.click()
  await w.page.getByRole('button', { name: 'Abriendo Korin ID…' }).waitFor()
  expect(await w.page.getByRole('button', { name: 'Abriendo Korin ID…' }).isDisabled()).toBe(true)
  await w.account.waitFor((r) => r.path === '/oidc/.well-known/openid-configuration')
  const authorize = await w.shell.firstOpened()
  const url = new URL(authorize)
  expect(url.origin + url.pathname).toBe(`${w.account.issuer}/authorize`)
  expect(url.searchParams.get('redirect_uri')).toBe('com.korinsw.selden:/oauth')
  return w.account.authorize(authorize)
}

describe('sign-in', () => {
  it('warm start: completes from the new-URL event and onboards a new user', async () => {
    const w = await world({ api: { profile: { id: 5, alias: null, gender: null, onboarded: false } } })
    const redirect = await startSignIn(w)
    expect(redirect).toMatch(/^com\.korinsw\.selden:\/oauth\?code=[\w-]+&state=[\w-]{22}$/)

    let release!: () => void
    w.account.holdToken = new Promise((r) => (release = r))
    await w.shell.newUrls(w.page, ['https://otra.example/', redirect])
    await w.page.getByRole('status').filter({ hasText: 'Entrando con Korin ID…' }).waitFor()
    release()
    await routeIs(w, '/primeros-pasos')
    await w.page.getByRole('status').waitFor({ state: 'detached' })

    const stored = await w.page.evaluate(() => [localStorage.getItem('ks.session'), localStorage.getItem('ks.login')])
    expect(stored[1]).toBeNull()
    const session = JSON.parse(stored[0]!)
    expect(session.idToken).toBe(w.account.issued[0])
    expect(session.user).toEqual(w.account.user)
    // The account server is reached through the shell, with no Origin header at all, each
    // request in one call of its HTTP facility.
    const token = await w.account.waitFor((r) => r.path === '/oidc/token')
    expect(header(token, 'origin')).toBeUndefined()
    const httpCalls = w.shell.log.filter((c) => c.command.startsWith('http.'))
    expect(httpCalls.map((c) => [c.command, new URL(String(c.args.url)).pathname, c.args.omitOrigin])).toEqual(
      w.account.log
        .filter((r) => r.path !== '/oidc/authorize') // the system browser's, not the page's
        .map((r) => ['http.fetch', r.path, true]),
    )
    // The API sees the new ID token.
    const me = await w.api.waitFor((r) => r.method === 'GET' && r.path === '/v1/me')
    expect(header(me, 'authorization')).toBe(`Bearer ${w.account.issued[0]}`)
  })

  it('cold start: completes from the start URL and goes home when onboarded', async () => {
    const w = await world()
    const redirect = await startSignIn(w)
    w.shell.options.startUrls = [redirect]
    await w.page.reload()
    await routeIs(w, '/inicio')
    await w.page.getByRole('navigation', { name: 'Secciones' }).waitFor()
    // Reading the start URL again (another reload) finds no pending sign-in: an error toast only.
    await w.page.reload()
    await w.page.getByRole('alert').filter({ hasText: 'No hay un inicio de sesión en curso' }).waitFor()
    expect(w.route()).toBe('/inicio')
  })

  it('a return for another sign-in is refused and the user stays signed out', async () => {
    const w = await world()
    const redirect = await startSignIn(w)
    await w.shell.newUrls(w.page, [redirect.replace(/state=[\w-]+/, 'state=otro')])
    await w.page.getByRole('alert').filter({ hasText: 'La respuesta no corresponde a este inicio de sesión' }).waitFor()
    expect(w.route()).toBe('/bienvenida')
    expect(await w.page.evaluate(() => localStorage.getItem('ks.session'))).toBeNull()
    expect(w.account.log.some((r) => r.path === '/oidc/token')).toBe(false)
  })

  it('an unreachable account server shows an error and re-enables the button later', async () => {
    const w = await world({ clock: true })
    await w.account.close()
    await w.go('/bienvenida')
    await w.page.getByRole('button', { name: 'Entrar con Korin ID' }).click()
    await w.page.getByRole('alert').waitFor()
    const busy = w.page.getByRole('button', { name: 'Abriendo Korin ID…' })
    expect(await busy.isDisabled()).toBe(true)
    await w.page.clock.runFor(1499)
    expect(await busy.isDisabled()).toBe(true)
    await w.page.clock.runFor(1)
    await w.page.getByRole('button', { name: 'Entrar con Korin ID' }).waitFor()
  })
})

describe('expired ID token', () => {
  it('a 401 is answered by one forced refresh and one repeat', async () => {
    const w = await world({ signedIn: { idToken: 'caducado', refreshToken: null } })
    const refreshToken = w.account.grantRefresh()
    await w.context.addInitScript((rt) => {
      const s = JSON.parse(localStorage.getItem('ks.session')!)
      if (s.idToken === 'caducado') localStorage.setItem('ks.session', JSON.stringify({ ...s, refreshToken: rt }))
    }, refreshToken)
    // The API accepts only ID tokens the account server issued.
    w.api.state.tokens = { has: (t: string) => w.account.issued.includes(t) } as Set<string>
    await w.go('/progreso')
    await w.page.getByRole('navigation', { name: 'Secciones' }).waitFor()
    expect(w.route()).toBe('/progreso')
    const [fresh] = w.account.issued
    const meCalls = w.api.log.filter((r) => r.method === 'GET' && r.path === '/v1/me')
    expect(meCalls.map((r) => header(r, 'authorization'))).toEqual(['Bearer caducado', `Bearer ${fresh}`])
    const refreshes = w.account.log.filter((r) => r.path === '/oidc/token')
    expect(refreshes.map((r) => new URLSearchParams(r.body).get('grant_type'))).toEqual(['refresh_token'])
    const stored = JSON.parse((await w.page.evaluate(() => localStorage.getItem('ks.session')))!)
    expect(stored).toMatchObject({ idToken: fresh, refreshToken })
  })

  it('a refused refresh removes the stored sign-in, so the next navigation asks to sign in', async () => {
    const w = await world({ signedIn: { idToken: 'caducado', refreshToken: 'revocado' } })
    w.api.state.tokens = new Set()
    await w.go('/progreso')
    await w.account.waitFor((r) => r.path === '/oidc/token')
    await w.page.waitForFunction(() => localStorage.getItem('ks.session') === null)
    // The screen's own failed reads also end the user of this run (the tab bar goes with it).
    await w.page.evaluate(() => void (location.hash = '#/aliados'))
    await routeIs(w, '/bienvenida')
  })
})
