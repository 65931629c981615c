// The allies screen and an accompanied person's screen, in chromium against the fake API.
import { describe, expect, it } from 'vitest'
import { routeIs, world } from './harness'
import { person, serveAllies, signedIn, sent, stubShare } from '../fakes/screen-api'
import { gate, header, jsonBody } from '../fakes/http-util'

describe('allies', () => {
  it('lists allies and people, and an invitation without e-mail keeps its choices after "Listo"', async () => {
    const w = await world(signedIn())
    serveAllies(w.api)
    await w.go('/aliados')
    const page = w.page
    await page.getByText('Pastor Juan').waitFor()
    expect(await page.getByText('Pastor · activo · +51 987 654 321').count()).toBe(1)
    expect(await page.getByText('Invitación pendiente').count()).toBe(1)
    expect(await page.getByText('Amigo · esperando que acepte').count()).toBe(1)
    const line = page.getByRole('link', { name: /Andrés/ })
    expect(await line.getAttribute('href')).toBe('#/acompano/7')
    expect(await line.innerText()).toMatch(/Racha: 4 · 1\/2 dispositivos protegidos/)
    expect(await line.getByTestId('unread').innerText()).toBe('2')

    await page.getByLabel('Es mi').selectOption('mentor')
    await page.getByLabel('Aprobar sitios que pida desbloquear').uncheck()
    await page.getByRole('button', { name: 'Crear invitación' }).click()
    await page.getByTestId('invite-code').filter({ hasText: 'K7QP2M9X' }).waitFor()
    expect(jsonBody(sent(w.api, 'POST', '/v1/allies/invite')[0])).toEqual({
      role: 'mentor',
      email: null,
      permissions: { summary: true, alerts: true, approve: false, unlock: true },
    })
    await expect.poll(() => sent(w.api, 'GET', '/v1/allies').length).toBe(2)
    await page.getByRole('button', { name: 'Listo' }).click()
    expect(await page.getByLabel('Es mi').inputValue()).toBe('mentor')
    expect(await page.getByLabel('Aprobar sitios que pida desbloquear').isChecked()).toBe(false)
    expect(await page.getByLabel('Recibir alertas').isChecked()).toBe(true)
  })

  it('both lists are read together', async () => {
    const w = await world(signedIn())
    serveAllies(w.api)
    const held = gate()
    w.api.on('GET /v1/allies', async () => {
      await held.wait
      return { status: 200, body: { allies: [] } }
    })
    await w.go('/aliados')
    await w.api.waitFor((r) => r.path === '/v1/ally/people')
    held.open()
    await w.page.getByText('Aún no tienes aliados.', { exact: false }).waitFor()
  })

  it.each([
    { mode: 'absent' as const, opened: true },
    { mode: 'rejects' as const, opened: true },
    { mode: 'resolves' as const, opened: false },
  ])('"Compartir" with a share facility that is $mode', async ({ mode, opened }) => {
    const w = await world(signedIn())
    await stubShare(w.context, mode)
    serveAllies(w.api)
    await w.go('/aliados')
    await w.page.getByRole('button', { name: 'Crear invitación' }).click()
    await w.page.getByRole('button', { name: 'Compartir' }).click()
    if (opened) {
      const url = new URL(await w.shell.firstOpened())
      expect(url.origin + url.pathname).toBe('https://wa.me/')
      expect(url.searchParams.get('text')).toMatch(/escribe este código: K7QP2M9X \(vence en 7 días\)\.$/)
    } else {
      await expect.poll(() => w.page.evaluate(() => (navigator as unknown as { __shared: unknown[] }).__shared.length)).toBe(1)
      expect(w.shell.opened()).toEqual([])
    }
  })

  it('"Quitar" asks for the ally\'s code under the lock and counts a bodiless success as done', async () => {
    const w = await world(signedIn())
    const data = serveAllies(w.api)
    w.api.on('DELETE /v1/allies/3', (r) => {
      if (header(r, 'x-unlock-code') !== '12345678') return { status: 423, body: { error: 'candado', message: 'Código incorrecto' } }
      data.allies = data.allies.filter((a) => a.id !== 3)
      return { status: 204 }
    })
    await w.go('/aliados')
    const remove = w.page.getByRole('button', { name: 'Quitar' }).first()
    await w.page.getByText('Pastor Juan').waitFor()

    // Declining the system's confirmation sends nothing.
    w.page.once('dialog', (d) => void d.dismiss())
    await remove.click()
    w.page.once('dialog', (d) => {
      expect(d.message()).toBe('¿Quitar a Pastor Juan?')
      void d.accept()
    })
    await remove.click()
    const dialog = w.page.getByRole('dialog', { name: 'Tu aliado debe autorizarlo' })
    await dialog.getByLabel('Código del aliado').fill('1234 5678')
    await dialog.getByRole('button', { name: 'Autorizar' }).click()
    await w.page.getByRole('alert').filter({ hasText: 'Aliado quitado' }).waitFor()
    await expect.poll(() => w.page.getByText('Pastor Juan').count()).toBe(0)
    expect(sent(w.api, 'DELETE', '/v1/allies/3').map((r) => header(r, 'x-unlock-code') ?? null)).toEqual([null, '12345678'])
  })

  it('a cancelled unlock changes nothing', async () => {
    const w = await world(signedIn())
    serveAllies(w.api)
    w.api.on('DELETE /v1/allies/4', () => ({ status: 423, body: { error: 'candado', message: 'Pide el código' } }))
    await w.go('/aliados')
    await w.page.getByText('Invitación pendiente').waitFor()
    w.page.once('dialog', (d) => {
      expect(d.message()).toBe('¿Quitar a este aliado?')
      void d.accept()
    })
    await w.page.getByRole('button', { name: 'Quitar' }).nth(1).click()
    await w.page.getByRole('dialog').getByRole('button', { name: 'Cancelar' }).click()
    expect(await w.page.getByText('Invitación pendiente').count()).toBe(1)
    expect(await w.page.getByRole('alert').count()).toBe(0)
    expect(sent(w.api, 'GET', '/v1/allies')).toHaveLength(1)
  })

  it('accepts a code of 8 letters or digits as typed, and a trimmed phone', async () => {
    const w = await world(signedIn())
    const data = serveAllies(w.api)
    data.people = []
    await w.go('/aliados')
    const accept = w.page.getByRole('button', { name: 'Aceptar' })
    const code = w.page.getByLabel('Código de invitación')
    for (const [typed, enabled] of [['ABCD234', false], ['ABCD23456', false], ['abcd-2345', true]] as const) {
      await code.fill(typed)
      expect(await accept.isEnabled(), typed).toBe(enabled)
    }
    await w.page.getByLabel('Tu teléfono (opcional)').fill('  +51 900 111 222 ')
    w.api.on('POST /v1/allies/accept', () => {
      data.people = [person({ profileId: 9, name: 'Rut' })]
      return { status: 200, body: {} }
    })
    await accept.click()
    await w.page.getByRole('link', { name: /Rut/ }).waitFor()
    expect(jsonBody(sent(w.api, 'POST', '/v1/allies/accept')[0])).toEqual({ code: 'abcd-2345', phone: '+51 900 111 222' })
    expect(await code.inputValue()).toBe('')
    await w.page.getByRole('alert').filter({ hasText: 'Ahora acompañas a esta persona. Gracias por cuidarla.' }).waitFor()
  })
})

describe('accompanied person', () => {
  const perms = (summary: boolean | string | undefined, approve: boolean | undefined) => ({
    summary,
    alerts: true,
    approve,
    unlock: true,
  })
  it.each([
    { name: 'none', permissions: perms(undefined, false), summary: false, sites: false },
    { name: 'summary only', permissions: perms(true, undefined), summary: true, sites: false },
    { name: 'approve only', permissions: perms('true', true), summary: false, sites: true },
    { name: 'both', permissions: perms(true, true), summary: true, sites: true },
  ])('permissions: $name', async ({ permissions, summary, sites }) => {
    const w = await world(signedIn())
    const data = serveAllies(w.api)
    data.people = [person({ permissions })]
    await w.go('/acompano/7')
    await w.page.getByRole('heading', { name: 'Andrés', exact: true }).waitFor()
    await w.page.getByTestId('alerts').getByText('Varios intentos de contenido explícito').waitFor()
    expect(sent(w.api, 'GET', '/v1/ally/people/7/summary').length > 0).toBe(summary)
    expect(sent(w.api, 'GET', '/v1/ally/people/7/allowlist').length > 0).toBe(sites)
    expect(await w.page.getByRole('heading', { name: 'Últimos 7 días' }).count()).toBe(summary ? 1 : 0)
    expect(await w.page.getByRole('heading', { name: 'Sitios por aprobar' }).count()).toBe(sites ? 1 : 0)
    if (summary) expect(await w.page.getByTestId('summary').innerText()).toMatch(/Días limpios\s+5 de 7/)
    if (sites) expect(await w.page.getByText('biblegateway.com').count()).toBe(1)
  })

  it('reads start together once the person is known', async () => {
    const w = await world(signedIn())
    serveAllies(w.api)
    // The alerts answer is held until the other two reads have arrived.
    const held = gate()
    w.api.on('GET /v1/ally/alerts', async () => {
      await held.wait
      return { status: 200, body: { alerts: [] } }
    })
    await w.go('/acompano/7')
    await w.api.waitFor((r) => r.path === '/v1/ally/people/7/summary')
    await w.api.waitFor((r) => r.path === '/v1/ally/people/7/allowlist')
    held.open()
    await w.page.getByText('Sin alertas.').waitFor()
    expect(w.api.calls().filter((c) => c.startsWith('GET /v1/ally/')).sort()).toEqual([
      'GET /v1/ally/alerts?limit=100',
      'GET /v1/ally/people',
      'GET /v1/ally/people/7/allowlist?status=pendiente',
      'GET /v1/ally/people/7/summary?days=7',
    ])
  })

  it('an unknown person stays on "Cargando…"', async () => {
    const w = await world(signedIn())
    serveAllies(w.api)
    await w.go('/acompano/99')
    await w.page.getByText('Cargando…').waitFor()
    await w.api.waitFor((r) => r.path === '/v1/ally/people')
    expect(w.api.calls().filter((c) => c.startsWith('GET /v1/ally/'))).toEqual(['GET /v1/ally/people'])
  })

  it('alerts, "Vista", a site decision, the phone and the unlock codes', async () => {
    const w = await world(signedIn())
    serveAllies(w.api)
    await w.go('/acompano/7')
    const alerts = w.page.getByTestId('alerts')
    await alerts.getByText('Varios intentos de contenido explícito').waitFor()
    // Another person's alert never shows here.
    expect(await alerts.getByText('otra persona').count()).toBe(0)
    expect(await alerts.innerText()).toMatch(/12 dic\. · tres intentos/)
    expect(await alerts.getByRole('button', { name: 'Vista' }).count()).toBe(1)
    await alerts.getByRole('button', { name: 'Vista' }).click()
    await expect.poll(() => alerts.getByRole('button', { name: 'Vista' }).count()).toBe(0)
    expect(sent(w.api, 'POST', '/v1/ally/alerts/11/read')).toHaveLength(1)

    await w.page.getByRole('button', { name: 'Aprobar' }).click()
    await w.page.getByRole('alert').filter({ hasText: 'Sitio aprobado' }).waitFor()
    await w.page.getByText('No hay solicitudes.').waitFor()
    expect(jsonBody(sent(w.api, 'POST', '/v1/ally/people/7/allowlist/21')[0])).toEqual({ approve: true })
    expect(sent(w.api, 'GET', '/v1/ally/people')).toHaveLength(2)

    const phone = w.page.locator('#my-phone')
    await phone.fill('   ')
    await w.page.getByRole('button', { name: 'No compartir teléfono' }).waitFor()
    await phone.fill(' +51 999 000 111 ')
    await w.page.getByRole('button', { name: 'Guardar teléfono' }).click()
    await w.page.getByRole('alert').filter({ hasText: 'Teléfono guardado' }).waitFor()
    await phone.fill('')
    await w.page.getByRole('button', { name: 'No compartir teléfono' }).click()
    await w.page.getByRole('alert').filter({ hasText: 'Ya no compartes tu teléfono' }).waitFor()
    expect(sent(w.api, 'PUT', '/v1/ally/people/7/phone').map(jsonBody)).toEqual([{ phone: '+51 999 000 111' }, { phone: null }])

    await w.page.getByRole('button', { name: 'Generar código' }).click()
    await w.page.getByTestId('unlock-code').filter({ hasText: '12345671' }).waitFor()
    await w.page.getByRole('button', { name: 'Generar otro' }).click()
    await w.page.getByTestId('unlock-code').filter({ hasText: '12345672' }).waitFor()
  })

  it('"Dejar de acompañar" replaces the screen by the allies screen', async () => {
    const w = await world(signedIn())
    serveAllies(w.api)
    await w.go('/aliados')
    await w.page.getByRole('link', { name: /Andrés/ }).click()
    await routeIs(w, '/acompano/7')
    w.page.once('dialog', (d) => {
      expect(d.message()).toBe('¿Dejar de acompañar a esta persona?')
      void d.accept()
    })
    await w.page.getByRole('button', { name: 'Dejar de acompañar' }).click()
    await routeIs(w, '/aliados')
    expect(sent(w.api, 'DELETE', '/v1/ally/people/7')).toHaveLength(1)
    // Replaced, not pushed: going back leaves the allies screen for the one before it.
    await w.page.goBack()
    await expect.poll(() => w.route()).not.toBe('/acompano/7')
  })

  it('the back button with no earlier screen goes to the allies screen', async () => {
    const w = await world(signedIn())
    serveAllies(w.api)
    await w.go('/acompano/7')
    await w.page.getByRole('button', { name: '← Aliados' }).click()
    await routeIs(w, '/aliados')
  })
})
