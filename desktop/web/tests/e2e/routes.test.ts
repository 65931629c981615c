// The navigation guard, redirects, the tab bar and application links, in chromium.
import { describe, expect, it } from 'vitest'
import { routeIs, world, type WorldOptions } from './harness'

const notOnboarded = { profile: { id: 1, alias: null, gender: null, onboarded: false } }

describe('guard and redirects', () => {
  const cases: { name: string; options: WorldOptions; from: string; to: string; tabs: boolean }[] = [
    { name: 'empty fragment, signed out', options: {}, from: '', to: '/bienvenida', tabs: false },
    { name: 'protected screen, signed out', options: {}, from: '/ajustes', to: '/bienvenida', tabs: false },
    { name: 'sign-in screen, signed in', options: { signedIn: true }, from: '/bienvenida', to: '/inicio', tabs: true },
    { name: 'unknown path', options: { signedIn: true }, from: '/no-existe/aqui', to: '/inicio', tabs: true },
    { name: 'bare screen', options: { signedIn: true }, from: '/planes/7', to: '/planes/7', tabs: false },
    { name: 'not onboarded, any screen', options: { signedIn: true, api: notOnboarded }, from: '/comunidad', to: '/primeros-pasos', tabs: false },
    { name: 'not onboarded, sign-in screen', options: { signedIn: true, api: notOnboarded }, from: '/bienvenida', to: '/primeros-pasos', tabs: false },
  ]
  it.each(cases)('$name', async ({ options, from, to, tabs }) => {
    const w = await world(options)
    await w.go(from)
    await routeIs(w, to)
    expect(await w.page.getByRole('navigation', { name: 'Secciones' }).isVisible()).toBe(tabs)
  })

  it('a failing profile read lets the navigation through and tries again on the next one', async () => {
    const w = await world({ signedIn: true })
    w.api.on('GET /v1/me', () => ({ status: 500, body: { error: 'caido', message: 'Servidor caído' } }))
    await w.go('/progreso')
    await routeIs(w, '/progreso')
    await w.page.getByRole('link', { name: 'Aliados' }).click()
    await routeIs(w, '/aliados')
    expect(w.api.calls().filter((c) => c === 'GET /v1/me')).toHaveLength(2)
  })

  it('the tab bar marks the current section and a navigation scrolls to the top', async () => {
    // The terms question would cover the tab bar on a slow machine.
    const w = await world({ signedIn: true, api: { consents: [{ kind: 'terminos', granted: true }] } })
    await w.go('/inicio')
    const bar = w.page.getByRole('navigation', { name: 'Secciones' })
    expect(await bar.getByRole('link').allTextContents()).toEqual(['Inicio', 'Devocional', 'Progreso', 'Comunidad', 'Aliados', 'Protección'])
    await w.page.evaluate(() => {
      document.body.style.height = '5000px'
      window.scrollTo(0, 3000)
    })
    await bar.getByRole('link', { name: 'Protección' }).click()
    await routeIs(w, '/ajustes')
    await w.page.getByRole('heading', { name: 'Protección', exact: true }).waitFor()
    expect(await bar.locator('.current').textContent()).toBe('Protección')
    expect(await w.page.evaluate(() => window.scrollY)).toBe(0)
  })
})

describe('application links', () => {
  it.each([
    { name: 'start URL, signed in', signedIn: true, to: '/panico' },
    { name: 'start URL, signed out', signedIn: false, to: '/bienvenida' },
  ])('$name', async ({ signedIn, to }) => {
    const w = await world({ signedIn, shell: { startUrls: ['com.korinsw.selden:/panico'] } })
    await w.go('/inicio')
    await routeIs(w, to)
  })

  it('a later launch with the panic link opens the panic screen; a sign-in return never does', async () => {
    const w = await world({ signedIn: true })
    await w.go('/progreso')
    await w.shell.newUrls(w.page, ['com.korinsw.selden:/oauth?panico=:/panico'])
    await w.shell.newUrls(w.page, ['com.korinsw.selden:/panico'])
    await routeIs(w, '/panico')
    await w.page.goBack()
    await routeIs(w, '/progreso')
  })
})
