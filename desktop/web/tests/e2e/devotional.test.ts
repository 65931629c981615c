// The devotional, a devotional plan and the help screen, in chromium against the fake API.
import { describe, expect, it } from 'vitest'
import { routeIs, world, type World } from './harness'
import { limaDay, planDays, signedIn, sent } from '../fakes/screen-api'
import { gate, jsonBody } from '../fakes/http-util'

const devotional = (topicName: string, completed = false) => ({
  devotional: { topicName, verse: 'Lámpara es a mis pies tu palabra', ref: 'Salmo 119:105', reflection: 'Reflexión', step: 'Ora 5 minutos', completed },
})

describe('devotional', () => {
  it('topics and plans are read together before the devotional; "Del día" sends no topic', async () => {
    const w = await world(signedIn())
    const held = gate()
    w.api.on('GET /v1/content/topics', async () => {
      await held.wait
      return { status: 200, body: { topics: [{ id: 't/1', name: 'Pureza' }, { id: 2, name: 'Familia' }] } }
    })
    w.api.on('GET /v1/plans', () => ({
      status: 200,
      body: {
        plans: [
          { id: 7, title: 'Siete días', description: 'Libertad', days: 7, progress: { status: 'activo', daysDone: 2 } },
          { id: 21, title: 'Veintiún días', description: 'Hábitos', days: 21, progress: null },
          { id: 40, title: 'Cuarenta días', description: 'Desierto', days: 40, progress: { status: 'completado', daysDone: 40 } },
          { id: 8, title: 'Otro', description: 'Pausa', days: 7, progress: { status: 'pausado', daysDone: 1 } },
        ],
      },
    }))
    w.api.on('GET /v1/content/today', (r) => ({ status: 200, body: devotional(r.query.get('topic') ?? 'Del día') }))
    await w.go('/devocional')
    await w.api.waitFor((r) => r.path === '/v1/plans')
    expect(sent(w.api, 'GET', '/v1/content/today')).toHaveLength(0)
    held.open()
    const card = w.page.getByTestId('devotional')
    await card.getByText('Del día', { exact: true }).waitFor()

    const group = w.page.getByRole('group', { name: 'Tema' })
    expect(await group.getByRole('button').allInnerTexts()).toEqual(['Del día', 'Pureza', 'Familia'])
    await group.getByRole('button', { name: 'Pureza' }).click()
    await card.getByText('t/1', { exact: true }).waitFor()
    await group.getByRole('button', { name: 'Del día' }).click()
    await card.getByText('Del día', { exact: true }).waitFor()
    expect(w.api.calls().filter((c) => c.startsWith('GET /v1/content/today'))).toEqual([
      'GET /v1/content/today',
      'GET /v1/content/today?topic=t%2F1',
      'GET /v1/content/today',
    ])

    const plans = w.page.getByTestId('plan')
    expect(await plans.evaluateAll((links) => links.map((l) => l.getAttribute('href')))).toEqual([
      '#/planes/7',
      '#/planes/21',
      '#/planes/40',
      '#/planes/8',
    ])
    const lines = await plans.evaluateAll((links) => links.map((l) => l.querySelector('.progress-line')?.textContent ?? null))
    expect(lines).toEqual(['Día 2 de 7', null, 'Completado', 'Dejado'])
    expect(await plans.nth(1).innerText()).toContain('21 días')
  })

  it('only the devotional of the latest choice is shown', async () => {
    const w = await world(signedIn())
    const slow = gate()
    w.api.on('GET /v1/content/topics', () => ({ status: 200, body: { topics: [{ id: 1, name: 'Pureza' }] } }))
    w.api.on('GET /v1/content/today', async (r) => {
      if (r.query.get('topic') === '1') await slow.wait
      return { status: 200, body: devotional(r.query.get('topic') === '1' ? 'Pureza' : 'General') }
    })
    await w.go('/devocional')
    const card = w.page.getByTestId('devotional')
    await card.getByText('General').waitFor()
    await w.page.getByRole('button', { name: 'Pureza' }).click()
    await w.page.getByRole('button', { name: 'Del día' }).click()
    await expect.poll(() => sent(w.api, 'GET', '/v1/content/today').length).toBe(3)
    const late = w.page.waitForResponse((r) => r.url().includes('topic=1'))
    slow.open()
    await (await late).finished()
    await w.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)))
    expect(await card.locator('.caption').textContent()).toBe('General')
    expect(await w.page.getByRole('button', { name: 'Del día' }).getAttribute('aria-pressed')).toBe('true')
  })

  it('"Lo leí y lo aplicaré" marks the devotional without a reload and shows the XP', async () => {
    const w = await world(signedIn())
    w.api.on('GET /v1/content/today', () => ({ status: 200, body: devotional('General') }))
    w.api.on('POST /v1/content/today/complete', () => ({ status: 200, body: { xp: 10 } }))
    await w.go('/devocional')
    await w.page.getByRole('button', { name: 'Lo leí y lo aplicaré' }).click()
    await w.page.getByRole('alert').filter({ hasText: '+10 XP por tu devocional' }).waitFor()
    await w.page.getByText('Devocional de hoy completado').waitFor()
    expect(sent(w.api, 'GET', '/v1/content/today')).toHaveLength(1)
  })
})

describe('plan', () => {
  const servePlan = (w: World, path: string, progress: Record<string, unknown> | null, days = 7) => {
    const plan = { title: 'Siete días de libertad', description: 'Un camino corto', days: planDays(days), progress }
    w.api.on(`GET ${path}`, () => ({ status: 200, body: { plan } }))
    return plan
  }

  it('starting a plan never started, then reading it again', async () => {
    const w = await world(signedIn())
    const plan = servePlan(w, '/v1/plans/7', null)
    const held = gate()
    w.api.on('POST /v1/plans/7/start', async () => {
      await held.wait
      plan.progress = { status: 'activo', daysDone: 0, lastDoneDay: null }
      return { status: 204 }
    })
    await w.go('/planes/7')
    const start = w.page.getByRole('button', { name: 'Empezar el plan' })
    await start.click()
    expect(await start.isDisabled()).toBe(true)
    held.open()
    await w.page.getByRole('button', { name: 'Completar el día 1' }).waitFor()
    expect(sent(w.api, 'GET', '/v1/plans/7')).toHaveLength(2)
  })

  it.each([
    { name: 'last done yesterday', last: limaDay(-1), button: true },
    { name: 'last done today', last: limaDay(0), button: false },
    { name: 'last done later than the device', last: limaDay(1), button: false },
  ])('an active plan, $name', async ({ last, button }) => {
    const w = await world(signedIn())
    servePlan(w, '/v1/plans/7', { status: 'activo', daysDone: 2, lastDoneDay: last })
    await w.go('/planes/7')
    const day = w.page.getByTestId('day')
    await day.getByText('Día 3 de 7').waitFor()
    expect(await day.getByRole('button', { name: 'Completar el día 3' }).count()).toBe(button ? 1 : 0)
    expect(await day.getByText('Hoy ya avanzaste. Vuelve mañana para el día 3.').count()).toBe(button ? 0 : 1)
    const pills = w.page.getByTestId('path-day')
    expect(await pills.evaluateAll((all) => all.map((p) => p.classList.contains('ok')))).toEqual([
      true, true, false, false, false, false, false,
    ])
  })

  it('completing a day sends the next day and reads the plan again; the last one shows the XP', async () => {
    const w = await world(signedIn())
    const plan = servePlan(w, '/v1/plans/7', { status: 'activo', daysDone: 6, lastDoneDay: limaDay(-1) })
    w.api.on('POST /v1/plans/7/progress', () => {
      plan.progress = { status: 'completado', daysDone: 7, lastDoneDay: limaDay(0) }
      return { status: 200, body: { xp: 50 } }
    })
    await w.go('/planes/7')
    await w.page.getByRole('button', { name: 'Completar el día 7' }).click()
    await w.page.getByRole('alert').filter({ hasText: '¡Plan terminado! +50 XP' }).waitFor()
    await w.page.getByText('Completaste este plan').waitFor()
    await w.page.getByRole('button', { name: 'Empezar de nuevo' }).waitFor()
    expect(jsonBody(sent(w.api, 'POST', '/v1/plans/7/progress')[0])).toEqual({ day: 7 })
  })

  it('an active plan with all days done shows only its path', async () => {
    const w = await world(signedIn())
    servePlan(w, '/v1/plans/7', { status: 'activo', daysDone: 7, lastDoneDay: limaDay(-3) })
    await w.go('/planes/7')
    await w.page.getByRole('heading', { name: 'Recorrido' }).waitFor()
    expect(await w.page.getByTestId('day').count()).toBe(0)
    expect(await w.page.getByTestId('start').count()).toBe(0)
  })

  it('an id with slashes stays one path segment', async () => {
    const w = await world(signedIn())
    servePlan(w, '/v1/plans/1%2F..%2Fme', null)
    await w.go('/planes/1%2F..%2Fme')
    await w.page.getByRole('heading', { name: 'Siete días de libertad' }).waitFor()
    expect(w.api.calls().filter((c) => c.startsWith('GET /v1/plans'))).toEqual(['GET /v1/plans/1%2F..%2Fme'])
    expect(w.api.calls()).not.toContain('GET /v1/me/')
  })

  it('a failed read keeps "Cargando…"; the back button goes to the devotional', async () => {
    const w = await world(signedIn())
    w.api.on('GET /v1/plans/9', () => ({ status: 500, body: { error: 'caido', message: 'Servidor caído' } }))
    await w.go('/planes/9')
    await w.page.getByRole('alert').filter({ hasText: 'Servidor caído' }).waitFor()
    expect(await w.page.getByText('Cargando…').count()).toBe(1)
    await w.page.getByRole('button', { name: '← Devocional' }).click()
    await routeIs(w, '/devocional')
  })
})

describe('help', () => {
  it('one answer at a time, every topic, and the support lines through the system', async () => {
    const w = await world(signedIn())
    await w.go('/ayuda')
    expect(await w.page.getByTestId('topic').count()).toBe(6)
    expect(await w.page.locator('strong', { hasText: 'Protección › Este celular / equipo' }).count()).toBe(1)
    const first = w.page.getByRole('button', { name: '¿Korin Selden ve mi historial?' })
    const second = w.page.getByRole('button', { name: '¿Cómo pido ayuda urgente?' })
    await first.click()
    expect(await first.getAttribute('aria-expanded')).toBe('true')
    await second.click()
    expect(await first.getAttribute('aria-expanded')).toBe('false')
    expect(await second.getAttribute('aria-expanded')).toBe('true')
    expect(await w.page.locator('.faq .answer').allInnerTexts()).toEqual([
      'Toca el botón de pánico y luego «Enviar SOS». Todos tus aliados reciben un aviso urgente al instante.',
    ])
    await second.click()
    expect(await w.page.locator('.faq .answer').count()).toBe(0)

    await w.page.getByRole('button', { name: 'Escríbenos por WhatsApp' }).click()
    await w.page.getByRole('button', { name: 'Manual y preguntas en korinselden.app' }).click()
    await expect.poll(() => w.shell.opened()).toEqual([
      'https://wa.me/51900000000?text=Hola%2C%20necesito%20ayuda%20con%20Korin%20Selden',
      'https://korinselden.app/producto',
    ])
  })
})
