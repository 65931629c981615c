// The panic screen in chromium: breathing on playwright's clock, the two-step SOS, the fallback
// content and the ally links.
import { describe, expect, it } from 'vitest'
import { jsonBody } from '../fakes/http-util'
import { installSafetyRoutes } from '../fakes/fake-api-safety'
import { routeIs, world, type World } from './harness'

const consented = { consents: [{ kind: 'terminos', granted: true }] }

async function panicScreen(clock = false): Promise<World> {
  const w = await world({ signedIn: true, api: consented, clock })
  installSafetyRoutes(w.api)
  return w
}

describe('breathing', () => {
  it('follows the cycle on the clock, ends, repeats, and stops when the screen is left', async () => {
    const w = await panicScreen(true)
    await w.go('/inicio')
    // Count the page's live intervals: the exercise's timer must end with the screen.
    await w.page.evaluate(() => {
      const live = new Set<unknown>()
      const set = window.setInterval.bind(window)
      const clear = window.clearInterval.bind(window)
      ;(window as unknown as { __live: Set<unknown> }).__live = live
      window.setInterval = ((...args: Parameters<typeof setInterval>) => {
        const id = set(...args)
        live.add(id)
        return id
      }) as typeof setInterval
      window.clearInterval = ((id: number) => {
        live.delete(id)
        clear(id)
      }) as typeof clearInterval
    })
    await w.page.getByRole('button', { name: 'Necesito ayuda ahora' }).click()
    await routeIs(w, '/panico')
    const circle = w.page.locator('.breath')
    const seen = async () => ({
      text: (await circle.innerText()).trim(),
      scale: await circle.evaluate((el) => Number(/scale\(([^)]+)\)/.exec(el.style.transform)?.[1])),
    })
    await circle.getByText('Inhala · 4').waitFor()
    expect(await seen()).toEqual({ text: 'Inhala · 4', scale: 0.75 })
    expect(await circle.getAttribute('aria-live')).toBe('polite')
    await w.page.clock.runFor(5000)
    expect(await seen()).toEqual({ text: 'Sostén · 3', scale: 1.1 })
    await w.page.clock.runFor(4000)
    expect(await seen()).toEqual({ text: 'Exhala · 3', scale: 1.0125 })
    expect(await w.page.locator('.progress > span').evaluate((el) => el.style.width)).toBe('38%')
    expect(await w.page.getByRole('button', { name: 'Repetir respiración' }).count()).toBe(0)
    await w.page.clock.runFor(15_000)
    expect(await seen()).toEqual({ text: 'Bien hecho', scale: 1 })
    await w.page.getByRole('button', { name: 'Repetir respiración' }).click()
    expect((await seen()).text).toBe('Inhala · 4')
    await w.page.clock.runFor(1000)
    expect(await w.page.evaluate(() => (window as unknown as { __live: Set<unknown> }).__live.size)).toBe(1)

    await w.page.getByRole('button', { name: '← Volver' }).click()
    await routeIs(w, '/inicio')
    expect(await w.page.evaluate(() => (window as unknown as { __live: Set<unknown> }).__live.size)).toBe(0)
  })

  it('without a usable cycle shows "Bien hecho" at once and offers the repeat after one second', async () => {
    const w = await panicScreen(true)
    w.api.on('POST /v1/panic', () => ({ status: 200, body: { breathing: { cycle: [], seconds: 'x' }, allies: [] } }))
    await w.go('/panico')
    await w.page.locator('.breath').getByText('Bien hecho').waitFor()
    expect(await w.page.getByRole('button', { name: 'Repetir respiración' }).count()).toBe(0)
    await w.page.clock.runFor(1000)
    await w.page.getByRole('button', { name: 'Repetir respiración' }).waitFor()
  })
})

describe('SOS', () => {
  it('needs two taps; a failed send keeps the confirm state and the resend carries the same uid', async () => {
    const w = await panicScreen()
    let attempts = 0
    w.api.on('POST /v1/sos', () =>
      ++attempts === 1
        ? { status: 502, body: { error: 'caido', message: 'No se pudo avisar' } }
        : { status: 200, body: { notified: 2 } },
    )
    await w.go('/panico')
    await w.page.getByRole('button', { name: 'Enviar SOS' }).click()
    expect(w.api.calls().filter((c) => c === 'POST /v1/sos')).toEqual([])
    const confirm = w.page.getByRole('button', { name: 'Toca otra vez para enviar el SOS' })
    await confirm.click()
    await w.page.getByRole('alert').filter({ hasText: 'No se pudo avisar' }).waitFor()
    await confirm.click()
    await w.page.getByText('Aviso enviado.').waitFor()
    await w.page.getByRole('alert').filter({ hasText: 'Avisamos a tus 2 aliados' }).waitFor()
    const uids = w.api.log.filter((r) => r.method === 'POST' && r.path === '/v1/sos').map((r) => (jsonBody(r) as { uid: string }).uid)
    expect(uids).toHaveLength(2)
    expect(uids[0]).toMatch(/^app-sos-\d+-[0-9a-z]{1,8}$/)
    expect(uids[1]).toBe(uids[0])
    const panicUid = (jsonBody(w.api.log.find((r) => r.method === 'POST' && r.path === '/v1/panic')!) as { uid: string }).uid
    expect(panicUid).toMatch(/^app-panic-\d+-[0-9a-z]{1,8}$/)
  })

  it.each([
    [0, 'Aún no tienes aliados que reciban el aviso', 'error'],
    [1, 'Avisamos a tu aliado', 'ok'],
    [3, 'Avisamos a tus 3 aliados', 'ok'],
  ])('notified %i', async (notified, message, kind) => {
    const w = await panicScreen()
    w.api.on('POST /v1/sos', () => ({ status: 200, body: { notified } }))
    await w.go('/panico')
    await w.page.getByRole('button', { name: 'Enviar SOS' }).click()
    await w.page.getByRole('button', { name: 'Toca otra vez para enviar el SOS' }).click()
    const toast = w.page.getByRole('alert').filter({ hasText: message })
    await toast.waitFor()
    expect(await toast.getAttribute('class')).toContain(kind)
    await w.page.getByText('Aviso enviado.').waitFor()
  })
})

describe('content', () => {
  it('falls back to the general content without allies when the panic call fails', async () => {
    const w = await panicScreen()
    w.api.on('POST /v1/panic', () => ({ status: 500, body: { error: 'caido', message: 'Servidor caído' } }))
    await w.go('/panico')
    await w.page.getByRole('alert').filter({ hasText: 'Servidor caído' }).waitFor()
    await w.page.getByText('Escribe a alguien de confianza.').waitFor()
    expect(await w.page.getByRole('link', { name: 'Llamar' }).count()).toBe(0)
    await w.page.getByRole('button', { name: 'Agregar un aliado' }).click()
    await routeIs(w, '/aliados')
  })

  it('both calls failing leaves the waiting text', async () => {
    const w = await panicScreen()
    w.api.on('POST /v1/panic', () => ({ status: 500, body: { error: 'caido', message: 'Servidor caído' } }))
    w.api.on('GET /v1/content/panic', () => ({ status: 500, body: { error: 'caido', message: 'Tampoco' } }))
    await w.go('/panico')
    await w.api.waitFor((r) => r.method === 'GET' && r.path === '/v1/content/panic')
    await w.page.getByRole('alert').filter({ hasText: 'Servidor caído' }).waitFor()
    expect(await w.page.getByText('Preparando ayuda…').isVisible()).toBe(true)
  })

  it('links each ally by phone, WhatsApp and mail', async () => {
    const w = await panicScreen()
    await w.go('/panico')
    const pastor = w.page.locator('li', { hasText: 'Pastor Luis' })
    await pastor.waitFor()
    expect(await pastor.getByText('Pastor', { exact: true }).count()).toBe(1)
    expect(await pastor.getByRole('link', { name: 'Llamar' }).getAttribute('href')).toBe('tel:+51 (1) 987-654-321')
    const chat = pastor.getByRole('link', { name: 'WhatsApp' })
    expect(await chat.getAttribute('href')).toMatch(/^https:\/\/wa\.me\/511987654321\?text=Estoy%20en/)
    expect(await chat.getAttribute('target')).toBe('_blank')
    expect(await pastor.getByRole('link', { name: 'Correo' }).getAttribute('class')).toContain('ghost')
    const unnamed = w.page.locator('li', { hasText: 'Tu aliado' })
    expect(await unnamed.getByRole('link').allTextContents()).toEqual(['Correo'])
    expect(await unnamed.getByRole('link', { name: 'Correo' }).getAttribute('class')).not.toContain('ghost')
    expect(await unnamed.getByRole('link', { name: 'Correo' }).getAttribute('href')).toBe(
      'mailto:ana@correo.pe?subject=Necesito%20oraci%C3%B3n&body=Estoy%20en%20un%20momento%20dif%C3%ADcil.%20%C2%BFPuedes%20orar%20por%20m%C3%AD%20o%20llamarme%3F',
    )
  })
})
