// The protection screen in chromium: this PC's card against the fake local service, pairing,
// guarded policy changes, devices and sign-out.
import { describe, expect, it } from 'vitest'
import { header, jsonBody } from '../fakes/http-util'
import { installSafetyRoutes } from '../fakes/fake-api-safety'
import { routeIs, world, type World } from './harness'

const statusReads = (w: World) => w.local.log.filter((r) => r.method === 'GET' && r.path === '/status').length

async function protectionScreen(options: Parameters<typeof world>[0] = {}): Promise<World> {
  const w = await world({ signedIn: true, api: { consents: [{ kind: 'terminos', granted: true }] }, ...options })
  installSafetyRoutes(w.api)
  await w.go('/ajustes')
  await w.page.getByRole('heading', { name: 'Este equipo' }).waitFor()
  // The screen's first reads (the account, then devices and sites) have all arrived, so that what
  // a test counts after this point is its own.
  await Promise.all(['/v1/devices', '/v1/allowlist'].map((path) => w.api.waitFor((r) => r.method === 'GET' && r.path === path)))
  return w
}

describe('this PC', () => {
  it('a stopped service shows within one poll, the card recovers, and the poll ends with the screen', async () => {
    const w = await protectionScreen({ clock: true })
    w.local.status = { ...w.local.status, configured: true, effectiveLevel: 0, level: 2, lastHeartbeatAt: 'no-es-fecha' }
    await w.page.clock.runFor(10_000)
    const card = w.page.locator('.device')
    await card.getByText('Protegido').waitFor()
    expect(await card.locator('.facts').innerText()).toMatch(/Nivel aplicado\s+2\s+Listas\s+48,213 sitios\s+Último reporte\s+pendiente/)

    w.local.down = true
    await w.page.clock.runFor(10_000)
    await card.getByText('El servicio de protección no responde').waitFor()
    expect(await w.page.getByRole('alert').count()).toBe(0)
    w.local.down = false
    await w.page.clock.runFor(10_000)
    await card.getByText('Protegido').waitFor()

    await w.page.getByRole('link', { name: 'Inicio' }).click()
    await routeIs(w, '/inicio')
    const reads = statusReads(w)
    await w.page.clock.runFor(60_000)
    expect(statusReads(w)).toBe(reads)
  })

  it('pairs: registration, preflight, the service, the toast and a reload, in that order', async () => {
    const w = await protectionScreen()
    w.local.acceptApiUrl = w.api.url
    let apiCallsAtConfigure: string[] = []
    const configured = w.local.waitFor((r) => {
      if (r.method !== 'POST' || r.path !== '/configure') return false
      apiCallsAtConfigure = w.api.calls()
      return true
    })
    const before = w.api.calls().length
    await w.page.getByLabel('Nombre', { exact: true }).fill('   ')
    const link = w.page.getByRole('button', { name: 'Proteger este dispositivo' })
    expect(await link.isDisabled()).toBe(true)
    await w.page.getByLabel('Nombre', { exact: true }).fill('  Oficina  ')
    await link.click()
    const request = await configured
    await w.page.getByRole('alert').filter({ hasText: 'Dispositivo vinculado. Tu aliado verá su estado.' }).waitFor()
    await w.page.locator('.device').getByText('Protegido').waitFor()

    // By what they are: one registration, and nothing else between the click and the service.
    expect(w.api.calls().filter((c) => c === 'POST /v1/devices')).toHaveLength(1)
    expect(apiCallsAtConfigure.slice(before).filter((c) => c !== 'GET /v1/consents')).toEqual(['POST /v1/devices'])
    const registration = w.api.log.find((r) => r.method === 'POST' && r.path === '/v1/devices')!
    expect(jsonBody(registration)).toEqual({ platform: 'windows', name: 'Oficina' })
    const localCalls = w.local.log.map((r) => `${r.method} ${r.path}`).filter((c) => c.endsWith('/configure'))
    expect(localCalls).toEqual(['OPTIONS /configure', 'POST /configure'])
    expect(header(request, 'content-type')).toBe('application/json')
    expect(request.body).toBe(JSON.stringify({ apiUrl: w.api.url, deviceToken: 'ksd_prueba', deviceId: 17 }))
    // The reads after the registration, found by what it is: the start-up terms check
    // (GET /v1/consents) may come before or after it.
    const reload = () => {
      const calls = w.api.calls()
      return calls.slice(calls.indexOf('POST /v1/devices', before) + 1).filter((c) => c !== 'GET /v1/consents').sort()
    }
    await expect.poll(reload).toEqual(['GET /v1/allowlist', 'GET /v1/devices', 'GET /v1/me'])
  })

  it.each([
    { name: 'a PC linked to another account', setup: (w: World) => void (w.local.deviceToken = 'ksd_otro'),
      toast: 'Este equipo ya está vinculado a una cuenta. Retíralo desde la app para volver a vincularlo.', kept: false },
    { name: 'a stopped service', setup: (w: World) => void (w.local.down = true), toast: /./, kept: false },
    {
      name: "a stopped service while the ally's lock refuses the undo",
      setup: (w: World) => {
        w.local.down = true
        w.api.on('DELETE /v1/devices/17', () => ({ status: 423, body: { error: 'candado', message: 'Tu aliado debe autorizarlo' } }))
      },
      toast: /./,
      kept: true,
    },
  ])('$name: the error shows, the new device is deleted and the settings are read again', async ({ setup, toast, kept }) => {
    const w = await protectionScreen()
    w.local.acceptApiUrl = w.api.url
    await w.page.getByRole('button', { name: 'Proteger este dispositivo' }).waitFor()
    // What the server keeps after the undo: nothing, or the registered device when the undo was refused.
    let registered = false
    w.api.on('POST /v1/devices', () => {
      registered = true
      return { status: 200, body: { device: { id: 17, platform: 'windows', name: 'Mi PC', status: 'pendiente' }, deviceToken: 'ksd_prueba' } }
    })
    w.api.on('GET /v1/devices', () => ({
      status: 200,
      body: { devices: registered && kept ? [{ id: 17, name: 'Mi PC', status: 'pendiente', platform: 'windows', lastHeartbeatAt: null }] : [] },
    }))
    setup(w)
    await w.page.getByRole('button', { name: 'Proteger este dispositivo' }).click()
    await w.api.waitFor((r) => r.method === 'DELETE' && r.path === '/v1/devices/17')
    await w.page.getByRole('alert').filter({ hasText: toast }).waitFor()
    const deletion = w.api.log.find((r) => r.method === 'DELETE')!
    expect(header(deletion, 'x-unlock-code')).toBeUndefined()
    expect(await w.page.getByRole('button', { name: 'Proteger este dispositivo' }).isEnabled()).toBe(true)
    // The reads after the undo, picked by what they are.
    const afterUndo = () => {
      const calls = w.api.calls()
      return calls.slice(calls.indexOf('DELETE /v1/devices/17') + 1).filter((c) => c !== 'GET /v1/consents').sort()
    }
    await expect.poll(afterUndo).toEqual(['GET /v1/allowlist', 'GET /v1/devices', 'GET /v1/me'])
    const pending = w.page.locator('li', { hasText: 'Mi PC' })
    if (kept) await pending.getByText('Pendiente').waitFor()
    else expect(await pending.count()).toBe(0)
  })

  it('a refused registration shows its error and the settings are read again', async () => {
    const w = await protectionScreen()
    await w.page.getByRole('button', { name: 'Proteger este dispositivo' }).waitFor()
    w.api.on('POST /v1/devices', () => ({ status: 409, body: { error: 'limite', message: 'Llegaste al límite de dispositivos' } }))
    await w.page.getByRole('button', { name: 'Proteger este dispositivo' }).click()
    await w.page.getByRole('alert').filter({ hasText: 'Llegaste al límite de dispositivos' }).waitFor()
    const afterRegistration = () => {
      const calls = w.api.calls()
      return calls.slice(calls.indexOf('POST /v1/devices') + 1).filter((c) => c !== 'GET /v1/consents').sort()
    }
    await expect.poll(afterRegistration).toEqual(['GET /v1/allowlist', 'GET /v1/devices', 'GET /v1/me'])
    expect(w.api.calls().filter((c) => c.startsWith('DELETE'))).toEqual([])
    expect(w.local.log.filter((r) => r.path === '/configure')).toEqual([])
  })
})

describe('guarded changes', () => {
  it('a cancelled unlock after a level click and after unticking ads leaves both as stored', async () => {
    const w = await protectionScreen()
    w.api.on('PATCH /v1/policy', () => ({ status: 423, body: { error: 'candado', message: 'Tu aliado debe autorizarlo' } }))
    const levels = w.page.getByRole('group', { name: 'Nivel' })
    await levels.getByRole('button', { name: '1. Explícito' }).click()
    expect(w.api.calls().filter((c) => c.startsWith('PATCH'))).toEqual([])

    await levels.getByRole('button', { name: '2. Sugerente' }).click()
    const dialog = w.page.getByRole('dialog', { name: 'Tu aliado debe autorizarlo' })
    await dialog.getByRole('button', { name: 'Cancelar' }).click()
    expect(await levels.getByRole('button', { name: '1. Explícito' }).getAttribute('aria-pressed')).toBe('true')
    expect(await levels.getByRole('button', { name: '2. Sugerente' }).getAttribute('aria-pressed')).toBe('false')

    const ads = w.page.getByLabel('Bloquear anuncios y rastreadores')
    await ads.uncheck()
    await dialog.getByRole('button', { name: 'Cancelar' }).click()
    await expect.poll(() => ads.isChecked()).toBe(true)
    expect(w.api.log.filter((r) => r.method === 'PATCH').map(jsonBody)).toEqual([{ level: 2 }, { blockAds: false }])
    expect(await w.page.getByRole('alert').count()).toBe(0)
  })

  it('a retirement and a level change answered 204 take effect', async () => {
    const w = await world({ signedIn: true, api: { consents: [{ kind: 'terminos', granted: true }] } })
    installSafetyRoutes(w.api)
    w.api.on('GET /v1/devices', () => ({
      status: 200,
      body: { devices: [{ id: 5, name: 'Laptop', status: 'sin_senal', platform: 'windows', lastHeartbeatAt: '2026-12-01T15:00:00Z' }] },
    }))
    w.api.on('DELETE /v1/devices/5', () => ({ status: 204 }))
    w.api.on('PATCH /v1/policy', (r, api) => {
      Object.assign(api.state.policy, jsonBody(r))
      return { status: 204 }
    })
    await w.go('/ajustes')
    const row = w.page.locator('li', { hasText: 'Laptop' })
    expect(await row.innerText()).toMatch(/Laptop\s*Sin señal\s*windows · último reporte 1 dic/)
    let question = ''
    w.page.once('dialog', (d) => {
      question = d.message()
      void d.accept()
    })
    await row.getByRole('button', { name: 'Retirar' }).click()
    await w.page.getByRole('alert').filter({ hasText: 'Dispositivo retirado' }).waitFor()
    expect(question).toBe('¿Retirar «Laptop»? Dejará de reportar y su protección no contará.')
    await row.waitFor({ state: 'detached' })

    await w.page.getByRole('button', { name: '3. Detonantes' }).click()
    await w.page.getByRole('alert').filter({ hasText: 'Protección actualizada' }).waitFor()
    expect(await w.page.getByRole('button', { name: '3. Detonantes' }).getAttribute('aria-pressed')).toBe('true')
    expect(w.api.calls().filter((c) => c === 'GET /v1/me').length).toBeGreaterThanOrEqual(2)
  })
})

describe('forms', () => {
  it('schedules are sent only by "Guardar horarios"; apps are split; a site request goes to the top', async () => {
    const w = await protectionScreen()
    await w.page.getByRole('button', { name: 'Agregar horario' }).click()
    const days = w.page.getByRole('group', { name: 'Días' })
    await days.getByRole('button', { name: 'D' }).click()
    expect(w.api.calls().filter((c) => c.startsWith('PATCH'))).toEqual([])
    await w.page.getByRole('button', { name: 'Guardar horarios' }).click()
    await w.page.getByRole('alert').filter({ hasText: 'Horarios guardados' }).waitFor()
    await w.page.getByLabel('Una por línea (paquete de Android o ejecutable de Windows)').fill('com.tinder, chrome.exe\n\nfirefox.exe')
    await w.page.getByRole('button', { name: 'Guardar apps' }).click()
    await w.page.getByRole('alert').filter({ hasText: 'Apps bloqueadas guardadas' }).waitFor()
    expect(w.api.log.filter((r) => r.method === 'PATCH').map(jsonBody)).toEqual([
      { schedules: [{ days: [0, 5, 6], from: '22:00', to: '06:00' }] },
      { blockedApps: ['com.tinder', 'chrome.exe', 'firefox.exe'] },
    ])
    expect(await w.page.getByLabel('Una por línea (paquete de Android o ejecutable de Windows)').inputValue()).toBe(
      'com.tinder\nchrome.exe\nfirefox.exe',
    )
    await w.page.getByLabel('Dominio').fill('  biblia.com ')
    await w.page.getByRole('button', { name: 'Pedir' }).click()
    await w.page.locator('li', { hasText: 'biblia.com' }).getByText('pendiente').waitFor()
    expect(await w.page.getByLabel('Dominio').inputValue()).toBe('')
  })

  it('signs out to the sign-in screen', async () => {
    const w = await protectionScreen()
    await w.page.getByRole('button', { name: 'Cerrar sesión' }).click()
    await routeIs(w, '/bienvenida')
    expect(await w.page.evaluate(() => localStorage.getItem('ks.session'))).toBeNull()
  })
})
