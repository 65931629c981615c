// The common layer as the user meets it: slow-server banner, unlock and consent dialogs, the
// start-up timers and the help card's remembered state.
import { describe, expect, it } from 'vitest'
import { gate, header, jsonBody } from '../fakes/http-util'
import { routeIs, world, type World } from './harness'

/** Starts a call of the common layer in the page (the e2e build exposes it as window.__ks). */
async function startInPage(w: World, body: string): Promise<void> {
  await w.page.waitForFunction(() => '__ks' in window)
  await w.page.evaluate((code) => {
    const ks = (window as unknown as { __ks: Record<string, (...a: unknown[]) => Promise<unknown>> }).__ks
    const run = new Function('ks', `return (${code})(ks)`) as (k: unknown) => Promise<unknown>
    ;(window as unknown as { __result: Promise<unknown> }).__result = run(ks).then(
      (value) => ({ value }),
      (error: { status?: number; code?: string; message?: string }) => ({ error: { status: error.status, code: error.code, message: error.message } }),
    )
  }, body)
}
const resultInPage = (w: World) => w.page.evaluate(() => (window as unknown as { __result: Promise<unknown> }).__result)

describe('slow-server banner', () => {
  it('appears at 4000 ms of a call and goes when it ends', async () => {
    const w = await world({ signedIn: true, clock: true })
    const hold = gate()
    w.api.on('GET /v1/me', async (_r, api) => {
      await hold.wait
      return { status: 200, body: { profile: api.state.profile, policy: api.state.policy } }
    })
    await w.page.goto(`${w.origin}/#/progreso`)
    await w.api.waitFor((r) => r.method === 'GET' && r.path === '/v1/me')
    const banner = w.page.getByRole('status').filter({ hasText: 'Despertando el servidor…' })
    await w.page.clock.runFor(3999)
    expect(await banner.isVisible()).toBe(false)
    await w.page.clock.runFor(1)
    await banner.waitFor()
    hold.open()
    await banner.waitFor({ state: 'detached' })
    await routeIs(w, '/progreso')
  })
})

describe('unlock dialog', () => {
  const patchPolicy = `(ks) => ks.withUnlock((code) => ks.apiClient.patch('/v1/policy', { level: 1 }, { unlockCode: code }))`

  // The terms question at start-up would cover the dialog on a slow run.
  const termsAccepted = { signedIn: true, api: { consents: [{ kind: 'terminos', granted: true }] } }

  function lockedPolicy(w: World) {
    w.api.on('PATCH /v1/policy', (r) => {
      const code = header(r, 'x-unlock-code')
      if (code === '24681357') return { status: 200, body: { policy: { level: 1 } } }
      return { status: 423, body: { error: 'candado', message: code ? 'El código no es válido o venció' : 'Tu aliado debe autorizarlo' } }
    })
  }

  it('asks for the ally code until the server accepts it', async () => {
    const w = await world(termsAccepted)
    lockedPolicy(w)
    await w.go('/ajustes')
    await startInPage(w, patchPolicy)
    const dialog = w.page.getByRole('dialog', { name: 'Tu aliado debe autorizarlo' })
    await dialog.waitFor()
    const field = dialog.getByLabel('Código del aliado')
    const authorize = dialog.getByRole('button', { name: 'Autorizar' })
    expect(await dialog.locator('.pill').count()).toBe(0)
    await field.fill('1234567')
    expect(await authorize.isDisabled()).toBe(true)
    await field.fill('1111 2222')
    expect(await authorize.isEnabled()).toBe(true)
    await authorize.click()
    await dialog.locator('.pill', { hasText: 'El código no es válido o venció' }).waitFor()
    expect(await field.inputValue()).toBe('')
    await field.fill('24681357')
    await field.press('Enter')
    expect(await resultInPage(w)).toEqual({ value: { policy: { level: 1 } } })
    await dialog.waitFor({ state: 'detached' })
    const codes = w.api.log.filter((r) => r.method === 'PATCH').map((r) => header(r, 'x-unlock-code') ?? null)
    expect(codes).toEqual([null, '11112222', '24681357'])
  })

  it('cancelling ends the change with null and no toast', async () => {
    const w = await world(termsAccepted)
    lockedPolicy(w)
    await w.go('/ajustes')
    await startInPage(w, patchPolicy)
    await w.page.getByRole('button', { name: 'Cancelar' }).click()
    expect(await resultInPage(w)).toEqual({ value: null })
    expect(await w.page.getByRole('alert').count()).toBe(0)
    expect(w.api.calls().filter((c) => c.startsWith('PATCH'))).toHaveLength(1)
  })
})

describe('consent demanded by the server', () => {
  // The help screen makes no call of its own, so the only call is the test's.
  const demanding = (w: World) =>
    w.api.on('GET /v1/allies', (_r, api) =>
      api.state.consents.some((c) => c.kind === 'aliados' && c.granted)
        ? { status: 200, body: { allies: [] } }
        : { status: 428, body: { error: 'consentimiento_requerido', consent: { kind: 'aliados', version: '2026-12c' } } },
    )

  it('accepted: records the server version and repeats the call', async () => {
    const w = await world({ signedIn: true, api: { consents: [{ kind: 'terminos', granted: true }] } })
    demanding(w)
    await w.go('/ayuda')
    await startInPage(w, `(ks) => ks.apiClient.get('/v1/allies')`)
    const dialog = w.page.getByRole('dialog', { name: 'Compartir con un aliado' })
    await dialog.getByRole('button', { name: 'Acepto compartir' }).click()
    expect(await resultInPage(w)).toEqual({ value: { allies: [] } })
    const consent = w.api.log.find((r) => r.method === 'POST' && r.path === '/v1/consents')!
    expect(jsonBody(consent)).toEqual({ kind: 'aliados', version: '2026-12c', granted: true })
    expect(w.api.calls().filter((c) => c === 'GET /v1/allies')).toHaveLength(2)
  })

  it('declined: the call fails with the refusal and the toast shows it', async () => {
    const w = await world({ signedIn: true, api: { consents: [{ kind: 'terminos', granted: true }] } })
    demanding(w)
    await w.go('/ayuda')
    await startInPage(w, `(ks) => ks.apiClient.get('/v1/allies').catch((e) => { ks.handleError(e); throw e })`)
    await w.page.getByRole('dialog').getByRole('button', { name: 'Ahora no' }).click()
    expect(await resultInPage(w)).toEqual({
      error: { status: 428, code: 'consentimiento_rechazado', message: 'Sin tu consentimiento no se puede continuar' },
    })
    await w.page.getByRole('alert').filter({ hasText: 'Sin tu consentimiento no se puede continuar' }).waitFor()
  })
})

describe('start-up timers', () => {
  it('asks for the terms at 1500 ms and installs an update at 5000 ms', async () => {
    const w = await world({
      signedIn: true,
      clock: true,
      api: { consents: [{ kind: 'filtrado', granted: true }] },
      shell: { update: { version: '0.8.0', currentVersion: '0.7.0' } },
    })
    await w.go('/inicio')
    await w.page.getByRole('navigation', { name: 'Secciones' }).waitFor()
    const dialog = w.page.getByRole('dialog', { name: 'Términos y privacidad' })
    await w.page.clock.runFor(1499)
    expect(await dialog.isVisible()).toBe(false)
    await w.page.clock.runFor(1)
    await dialog.waitFor()
    await dialog.getByRole('button', { name: 'Ahora no' }).click()
    const commands = () => w.shell.log.map((c) => c.command).filter((c) => c.startsWith('updater.'))
    expect(commands()).toEqual([])
    await w.page.clock.runFor(3500)
    await expect.poll(commands).toEqual(['updater.check', 'updater.download_and_install'])
    expect(w.api.calls().filter((c) => c.startsWith('POST'))).toEqual([])
  })

  it('a granted terms consent shows nothing; a current version installs nothing', async () => {
    const w = await world({ signedIn: true, clock: true, api: { consents: [{ kind: 'terminos', granted: true }] } })
    await w.go('/inicio')
    await w.page.getByRole('navigation', { name: 'Secciones' }).waitFor()
    const consentsRead = w.page.waitForResponse((r) => r.url().endsWith('/v1/consents'))
    await w.page.clock.runFor(5000)
    await consentsRead
    await expect.poll(() => w.shell.log.map((c) => c.command).filter((c) => c.startsWith('updater.'))).toEqual(['updater.check'])
    // One more turn of the page's event loop, so that an answer that opened a dialog shows it.
    await w.page.evaluate(() => new Promise((r) => {
      const channel = new MessageChannel()
      channel.port1.onmessage = r
      channel.port2.postMessage(0)
    }))
    expect(await w.page.getByRole('dialog').count()).toBe(0)
    expect(w.api.calls().filter((c) => c.includes('consents'))).toEqual(['GET /v1/consents'])
  })
})

describe('help card', () => {
  it('remembers a closed topic across a reload, per topic', async () => {
    const w = await world({ signedIn: true })
    await w.go('/progreso')
    const toggle = w.page.getByRole('button', { name: /¿Cómo funciona el progreso\?/ })
    expect(await toggle.getAttribute('aria-expanded')).toBe('true')
    await toggle.click()
    expect(await toggle.getAttribute('aria-expanded')).toBe('false')
    await w.page.reload()
    await toggle.waitFor()
    expect(await toggle.getAttribute('aria-expanded')).toBe('false')
    expect(await w.page.getByRole('listitem').count()).toBe(0)
    await w.page.getByRole('link', { name: 'Aliados' }).click()
    const other = w.page.getByRole('button', { name: /¿Cómo funcionan los aliados\?/ })
    expect(await other.getAttribute('aria-expanded')).toBe('true')
    expect(await w.page.evaluate(() => localStorage.getItem('ks-ayuda-progreso'))).toBe('cerrada')
  })
})

describe('server texts', () => {
  it('are shown as text, never as markup', async () => {
    const w = await world({ signedIn: true })
    const message = '<img src=x onerror="document.title=1">Línea 1\nLínea 2'
    w.api.on('GET /v1/streak', () => ({ status: 400, body: { error: 'x', message } }))
    await w.go('/inicio')
    await startInPage(w, `(ks) => ks.loadStreak().catch((e) => { ks.handleError(e); throw e })`)
    const toast = w.page.getByRole('alert')
    await toast.waitFor()
    expect(await toast.textContent()).toBe(message)
    expect(await toast.locator('img').count()).toBe(0)
    expect(await toast.evaluate((el) => getComputedStyle(el).whiteSpace)).toBe('pre-line')
  })
})
