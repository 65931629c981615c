// Home, progress and restoration in chromium against the fake remote API.
import { describe, expect, it } from 'vitest'
import { gate, jsonBody } from '../fakes/http-util'
import { installSafetyRoutes } from '../fakes/fake-api-safety'
import type { FakeApi } from '../fakes/fake-api'
import { routeIs, world } from './harness'

const consented = { consents: [{ kind: 'terminos', granted: true }] }

async function signedIn() {
  const w = await world({ signedIn: true, api: consented })
  installSafetyRoutes(w.api)
  return w
}

/** A streak answer whose today is kept in `today`, so check-ins and explanations change it. */
function dayState(api: FakeApi, today: Record<string, unknown>) {
  api.on('GET /v1/streak', () => ({
    status: 200,
    body: {
      streak: { current: 1, best: 1, totalClean: 1, lastClosedDay: '2026-12-12' },
      xp: { total: 40, level: { name: 'Semilla', next: null } },
      today: { day: '2026-12-13', checkin: null, eventsToExplain: [], explicitBlocks: 2, ...today },
      newBadges: [],
    },
  }))
}

const fiveReads = ['GET /v1/streak', 'GET /v1/content/today', 'GET /v1/restoration', 'GET /v1/devices', 'GET /v1/allies']

describe('home', () => {
  it('starts all five reads before any answers, then shows the day', async () => {
    const w = await signedIn()
    const hold = gate()
    for (const call of fiveReads) {
      const previous = call
      w.api.on(previous, async () => {
        await hold.wait
        return previous === 'GET /v1/streak'
          ? { status: 200, body: { streak: { current: 1, best: 1, totalClean: 4, lastClosedDay: '2026-12-12' }, xp: { total: 40, level: { name: 'Semilla' } }, today: { day: '2026-12-13', checkin: null, eventsToExplain: [], explicitBlocks: 0 }, newBadges: [{}, {}] } }
          : { status: 200, body: {} }
      })
    }
    await w.page.goto(`${w.origin}/#/inicio`)
    await Promise.all(fiveReads.map((c) => w.api.waitFor((r) => `${r.method} ${r.path}` === c)))
    expect(await w.page.getByText('Cargando…').isVisible()).toBe(true)
    hold.open()
    await w.page.getByRole('alert').filter({ hasText: '¡Nueva insignia! (2)' }).waitFor()
    const streak = w.page.locator('.streak')
    expect(await streak.innerText()).toMatch(/1\s*día limpio/)
    expect(await w.page.locator('.day').innerText()).toMatch(/^domingo,? 13 de diciembre$/)
    expect(await w.page.locator('.footer').innerText()).toBe('Mejor racha: 1 día · Último día cerrado: 2026-12-12')
    expect(await w.page.locator('.checklist .pill').innerText()).toBe('0 de 4')
  })

  it('a failed load shows the failure card; "Reintentar" loads again', async () => {
    const w = await signedIn()
    w.api.on('GET /v1/allies', () => ({ status: 503, body: { error: 'caido', message: 'Servidor en mantenimiento' } }))
    w.api.on('GET /v1/streak', () => ({ status: 503, body: { error: 'caido', message: 'Servidor en mantenimiento' } }))
    await w.go('/inicio')
    await w.page.getByText('No pudimos cargar tus datos.').waitFor()
    await w.page.getByRole('alert').filter({ hasText: 'Servidor en mantenimiento' }).waitFor()
    dayState(w.api, {})
    w.api.on('GET /v1/allies', () => ({ status: 200, body: { allies: [{ status: 'activo' }] } }))
    await w.page.getByRole('button', { name: 'Reintentar' }).click()
    await w.page.getByText('1 aliado te acompaña').waitFor()
    expect(await w.page.getByText('No pudimos cargar tus datos.').count()).toBe(0)
  })

  it('a clean check-in, corrected to a fall, opens the restoration', async () => {
    const w = await signedIn()
    const today: Record<string, unknown> = {}
    dayState(w.api, today)
    w.api.on('POST /v1/checkins', (r) => {
      const body = jsonBody(r) as { clean: boolean }
      today.checkin = { clean: body.clean }
      dayState(w.api, today)
      return { status: 200, body: { newBadges: [], restorationStarted: !body.clean } }
    })
    await w.go('/inicio')
    await w.page.getByRole('group', { name: 'Ánimo' }).getByRole('button', { name: '🙂' }).click()
    await w.page.getByLabel('Nota privada (opcional)').fill('Buen día')
    await w.page.getByRole('button', { name: 'Fue un día limpio' }).click()
    await w.page.getByText('Registraste un día limpio').waitFor()
    await w.page.getByRole('alert').filter({ hasText: 'Gracias por tu honestidad. ¡Sigue firme!' }).waitFor()
    await w.page.getByRole('button', { name: 'En realidad caí hoy' }).click()
    await w.page.getByRole('button', { name: 'Caí hoy', exact: true }).waitFor()
    expect(await w.page.getByRole('button', { name: 'Fue un día limpio' }).count()).toBe(0)
    // Correction adds the form under the clean day's pill and button; both stay.
    expect(await w.page.getByText('Registraste un día limpio').isVisible()).toBe(true)
    expect(await w.page.getByRole('button', { name: 'En realidad caí hoy' }).isVisible()).toBe(true)
    await w.page.getByRole('button', { name: 'Caí hoy', exact: true }).click()
    await routeIs(w, '/restauracion')
    expect(w.api.log.filter((r) => r.method === 'POST' && r.path === '/v1/checkins').map(jsonBody)).toEqual([
      { clean: true, mood: 4, note: 'Buen día' },
      { clean: false, mood: 4, note: null },
    ])
    // Each check-in reloads the whole screen.
    expect(w.api.calls().filter((c) => c === 'GET /v1/allies')).toHaveLength(3)
  })

  it('an event is explained as soon as a reason is chosen', async () => {
    const w = await signedIn()
    const today: Record<string, unknown> = { eventsToExplain: [{ id: 'ev 1', type: 'tamper_dns_changed' }, { id: 2, type: 'blocked' }] }
    dayState(w.api, today)
    w.api.on('POST /v1/events/ev%201/explain', () => {
      today.eventsToExplain = [{ id: 2, type: 'blocked' }]
      return { status: 200, body: { ok: true } }
    })
    await w.go('/inicio')
    await w.page.getByLabel('Motivo de blocked').waitFor()
    await w.page.getByLabel('Motivo de Se cambió el DNS').selectOption('reinicio')
    await w.page.getByRole('alert').filter({ hasText: 'Explicación guardada' }).waitFor()
    await w.page.getByLabel('Motivo de Se cambió el DNS').waitFor({ state: 'detached' })
    const explain = w.api.log.find((r) => r.method === 'POST' && r.path.endsWith('/explain'))!
    expect(jsonBody(explain)).toEqual({ reason: 'reinicio' })
    expect(w.api.calls().filter((c) => c === 'GET /v1/streak')).toHaveLength(2)
    expect(w.api.calls().filter((c) => c === 'GET /v1/devices')).toHaveLength(1)
  })
})

describe('progress', () => {
  it('shows level, badges, check-ins with the reasons a day did not count, and XP', async () => {
    const w = await signedIn()
    w.api.on('GET /v1/badges', () => ({
      status: 200,
      body: {
        badges: [
          { code: 'b1', name: 'Primer paso', days: 1, earnedAt: '2026-12-01T10:00:00Z', verse: 'Todo lo puedo', ref: 'Filipenses 4:13' },
          { code: 'b7', name: 'Una semana', days: 7, earnedAt: null, verse: 'x', ref: 'y' },
        ],
      },
    }))
    w.api.on('GET /v1/checkins', () => ({
      status: 200,
      body: { checkins: [{ day: '2026-12-01', clean: true, note: null, dayClosed: { clean: false, reasons: ['evento_sin_explicar', 'sin_check_in'] } }] },
    }))
    w.api.on('GET /v1/xp', () => ({
      status: 200,
      body: { total: 90, level: { number: 2, name: 'Raíz', next: { missing: 10, name: 'Tallo' } }, entries: [{ reason: 'bono_raro', createdAt: '2026-12-02T12:00:00Z', amount: 5 }] },
    }))
    await w.go('/progreso')
    await w.page.getByText('El día no contó: evento sin explicar, sin check in').waitFor()
    expect(w.api.calls().filter((c) => /badges|xp|checkins/.test(c))).toEqual(
      expect.arrayContaining(['GET /v1/badges', 'GET /v1/xp?limit=20', 'GET /v1/checkins?days=30']),
    )
    expect(await w.page.getByText('90 XP · faltan 10 para «Tallo»').count()).toBe(1)
    expect(await w.page.getByText('«Todo lo puedo» — Filipenses 4:13').count()).toBe(1)
    expect(await w.page.getByText('Se gana con 7 días limpios seguidos').count()).toBe(1)
    expect(await w.page.locator('li', { hasText: 'bono_raro' }).innerText()).toMatch(/bono_raro\s*2 dic\.?\s*\+5/)
  })
})

describe('answers a screen cannot show', () => {
  it('unreadable dates show as empty text and the rest of the screen stays', async () => {
    const w = await signedIn()
    w.api.on('GET /v1/checkins', () => ({
      status: 200,
      body: { checkins: [{ day: 'ayer', clean: true, note: null, dayClosed: { clean: true, reasons: [] } }] },
    }))
    w.api.on('GET /v1/xp', () => ({
      status: 200,
      body: { total: 90, level: { number: 2, name: 'Raíz', next: { missing: 10, name: 'Tallo' } }, entries: [{ reason: 'checkin', createdAt: 'no-es-fecha', amount: 5 }] },
    }))
    await w.go('/progreso')
    await w.page.getByText('90 XP · faltan 10 para «Tallo»').waitFor()
    expect(await w.page.locator('li.line', { hasText: 'Check-in' }).innerText()).toMatch(/Check-in\s*\+5/)
    expect(await w.page.getByRole('alert').count()).toBe(0)
  })

  it('any other failure while showing a screen gives the error toast', async () => {
    const w = await signedIn()
    dayState(w.api, {})
    w.api.on('GET /v1/devices', () => ({ status: 200, body: { devices: 5 } }))
    await w.go('/inicio')
    await w.page.getByRole('alert').filter({ hasText: 'Algo salió mal' }).waitFor()
  })
})

describe('restoration', () => {
  it('only the first undone step of a running restoration can be marked done', async () => {
    const w = await signedIn()
    const step = (day: number, done: boolean) => ({ day, title: `Paso ${day}`, verse: 'v', ref: 'r', text: 't', step: 's', done })
    w.api.on('GET /v1/restoration', () => ({
      status: 200,
      body: { restoration: { status: 'activo', daysDone: 1 }, steps: [step(1, false), step(2, true), step(3, false)] },
    }))
    w.api.on('POST /v1/restoration/progress', () => ({
      status: 200,
      body: { restoration: { status: 'completado', daysDone: 3 }, steps: [step(1, true), step(2, true), step(3, true)], xp: 50 },
    }))
    await w.go('/restauracion')
    const done = w.page.getByRole('button', { name: 'Lo hice' })
    await done.waitFor()
    expect(await done.count()).toBe(1)
    expect(await w.page.locator('section', { has: done }).getByRole('heading').innerText()).toBe('Paso 1')
    await done.click()
    await w.page.getByRole('alert').filter({ hasText: 'Completaste tu restauración. +50 XP' }).waitFor()
    expect(jsonBody(w.api.log.find((r) => r.method === 'POST')!)).toEqual({ day: 1 })
    expect(await w.page.getByText('Completaste tu restauración. Sigue adelante.').count()).toBe(1)
    expect(await w.page.getByText('Hecho', { exact: true }).count()).toBe(3)
  })
})
