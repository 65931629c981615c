// Onboarding with the terms consent, in chromium (time zone America/Lima).
import { describe, expect, it } from 'vitest'
import { jsonBody } from '../fakes/http-util'
import { routeIs, world } from './harness'

const newUser = { profile: { id: 9, alias: null, gender: null, onboarded: false }, consents: [] }

describe('onboarding', () => {
  it('asks for the terms, saves the profile and goes home', async () => {
    const w = await world({ signedIn: true, api: newUser })
    await w.go('/inicio')
    await routeIs(w, '/primeros-pasos')
    const page = w.page
    await page.getByRole('heading', { name: 'Bienvenido a Korin Selden' }).waitFor()
    const start = page.getByRole('button', { name: 'Comenzar' })
    expect(await start.isDisabled()).toBe(true)
    expect(await page.getByLabel('¿Cómo quieres que te llamemos?').getAttribute('placeholder')).toBe('Ana Quispe')
    await page.getByRole('group', { name: 'Género' }).getByRole('button', { name: 'Mujer' }).click()
    await page.getByRole('heading', { name: 'Bienvenida a Korin Selden' }).waitFor()
    await page.getByLabel('¿Cómo quieres que te llamemos?').fill(' Ana ')
    await start.click()

    const dialog = page.getByRole('dialog', { name: 'Términos y privacidad' })
    await dialog.waitFor()
    // The terms links open in the system's browser, not in the window.
    await dialog.getByRole('link', { name: 'Política de privacidad' }).click()
    expect(w.shell.opened()).toEqual(['https://korinselden.app/privacidad'])
    await dialog.getByRole('button', { name: 'Acepto' }).click()

    await routeIs(w, '/inicio')
    await page.getByRole('navigation', { name: 'Secciones' }).waitFor()
    const sent = w.api.log.filter((r) => r.method === 'POST' || r.method === 'PATCH')
    expect(sent.map((r) => [r.method, r.path, jsonBody(r)])).toEqual([
      ['POST', '/v1/consents', { kind: 'terminos', version: '2026-12', granted: true, platform: null }],
      ['PATCH', '/v1/me', { alias: ' Ana ', gender: 'f', timezone: 'America/Lima', onboarded: true }],
    ])
  })

  it('an empty alias is sent as null; declining the terms saves nothing', async () => {
    const w = await world({ signedIn: true, api: newUser })
    await w.go('/primeros-pasos')
    await w.page.getByRole('button', { name: 'Varón' }).click()
    await w.page.getByRole('button', { name: 'Comenzar' }).click()
    await w.page.getByRole('button', { name: 'Ahora no' }).click()
    await w.page.getByRole('dialog').waitFor({ state: 'detached' })
    expect(w.api.calls().filter((c) => !c.startsWith('GET'))).toEqual([])
    expect(w.route()).toBe('/primeros-pasos')

    await w.page.getByRole('button', { name: 'Comenzar' }).click()
    await w.page.getByRole('button', { name: 'Acepto' }).click()
    const patch = await w.api.waitFor((r) => r.method === 'PATCH')
    expect(jsonBody(patch)).toMatchObject({ alias: null, gender: 'm' })
    await routeIs(w, '/inicio')
  })

  it('a failed save shows the server message and stays', async () => {
    const w = await world({ signedIn: true, api: { ...newUser, consents: [{ kind: 'terminos', granted: true }] } })
    w.api.on('PATCH /v1/me', () => ({ status: 422, body: { error: 'alias_invalido', message: 'Ese alias no está permitido' } }))
    await w.go('/primeros-pasos')
    await w.page.getByRole('button', { name: 'Mujer' }).click()
    await w.page.getByRole('button', { name: 'Comenzar' }).click()
    await w.page.getByRole('alert').filter({ hasText: 'Ese alias no está permitido' }).waitFor()
    expect(w.route()).toBe('/primeros-pasos')
    expect(await w.page.getByRole('button', { name: 'Comenzar' }).isEnabled()).toBe(true)
  })
})
