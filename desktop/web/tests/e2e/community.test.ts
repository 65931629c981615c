// The prayer community and its moderation queue, in chromium against the fake API.
import { describe, expect, it } from 'vitest'
import { world, type World } from './harness'
import { page, post, queueEntry, signedIn, sent } from '../fakes/screen-api'
import { jsonBody } from '../fakes/http-util'

const toasts = (w: World) => w.page.getByRole('alert')

describe('community feed', () => {
  const consentDemand = { status: 428, body: { error: 'consentimiento_requerido', consent: { kind: 'comunidad', version: '2026-12' } } }
  it.each([
    {
      name: 'gender missing',
      reply: { status: 403, body: { error: 'genero_requerido', message: 'Falta tu género' } },
      card: 'Indica tu género en tu perfil para entrar.',
      toast: null,
    },
    {
      name: 'banned',
      reply: { status: 403, body: { error: 'bloqueado_comunidad', message: 'Bloqueado' } },
      card: 'Un moderador te retiró de la comunidad. Si crees que es un error, escríbenos a soporte@korinselden.app.',
      toast: null,
    },
    { name: 'consent declined', reply: consentDemand, card: 'No se pudo abrir la comunidad.', toast: null },
    {
      name: 'server failure',
      reply: { status: 500, body: { error: 'caido', message: 'Servidor caído' } },
      card: 'No se pudo abrir la comunidad.',
      toast: 'Servidor caído',
    },
  ])('error state: $name', async ({ name, reply, card, toast }) => {
    const w = await world(signedIn())
    w.api.on('GET /v1/community/posts', () => reply)
    await w.go('/comunidad')
    if (name === 'consent declined') await w.page.getByRole('dialog').getByRole('button', { name: 'Ahora no' }).click()
    await w.page.getByText(card).waitFor()
    // The help request stays whatever the state of the feed; the posting card does not show.
    expect(await w.page.getByRole('button', { name: 'Enviar a mis aliados' }).count()).toBe(1)
    expect(await w.page.getByRole('heading', { name: 'Pide oración' }).count()).toBe(0)
    if (toast) await toasts(w).filter({ hasText: toast }).waitFor()
    else expect(await toasts(w).count()).toBe(0)
  })

  it('"Reintentar" loads the first page again', async () => {
    const w = await world(signedIn())
    let fail = true
    w.api.on('GET /v1/community/posts', () =>
      fail ? { status: 500, body: { error: 'caido', message: 'Servidor caído' } } : { status: 200, body: { posts: [post(1)] } },
    )
    await w.go('/comunidad')
    const retry = w.page.getByRole('button', { name: 'Reintentar' })
    await retry.waitFor()
    fail = false
    await retry.click()
    await w.page.getByText('Petición 1').waitFor()
  })

  it('pages of 30 show "Ver más"; a page of 29 or an empty one hides it', async () => {
    const w = await world(signedIn())
    w.api.on('GET /v1/community/posts', (r) => {
      const before = r.query.get('before')
      const posts = before === null ? page(100, 30) : before === '71' ? page(70, 30) : []
      return { status: 200, body: { posts } }
    })
    await w.go('/comunidad')
    const more = w.page.getByRole('button', { name: 'Ver más' })
    await more.click()
    await w.page.getByText('Petición 41', { exact: true }).waitFor()
    await more.click()
    await expect.poll(() => more.count()).toBe(0)
    expect(await w.page.getByTestId('post').count()).toBe(60)
    expect(w.api.calls().filter((c) => c.startsWith('GET /v1/community'))).toEqual([
      'GET /v1/community/posts',
      'GET /v1/community/posts?before=71',
      'GET /v1/community/posts?before=41',
    ])

    const short = await world(signedIn())
    short.api.on('GET /v1/community/posts', () => ({ status: 200, body: { posts: page(29, 29) } }))
    await short.go('/comunidad')
    await short.page.getByText('Petición 1', { exact: true }).waitFor()
    expect(await short.page.getByRole('button', { name: 'Ver más' }).count()).toBe(0)
  })

  it.each([
    { status: 'visible', toast: 'Tu petición está publicada', pill: null, pray: 1 },
    { status: 'en_revision', toast: 'Un moderador la revisará antes de publicarla', pill: 'En revisión: solo tú la ves por ahora', pray: 0 },
  ])('publishing a post that the server makes "$status"', async ({ status, toast, pill, pray }) => {
    const w = await world(signedIn({ gender: 'f', alias: null }))
    w.api.on('GET /v1/community/posts', () => ({ status: 200, body: { posts: [post(1)] } }))
    w.api.on('POST /v1/community/posts', (r) => {
      const body = jsonBody(r) as { body: string; anonymous: boolean }
      return { status: 200, body: { post: post(2, { body: body.body, status, mine: true, prayerCount: 0 }) } }
    })
    await w.go('/comunidad')
    await w.page.getByText('La leen solo mujeres de Korin Selden.', { exact: false }).waitFor()
    const box = w.page.getByLabel('Tu petición')
    const publish = w.page.getByRole('button', { name: 'Publicar', exact: true })
    await box.fill('   ')
    expect(await publish.isDisabled()).toBe(true)
    expect(await w.page.getByTestId('post-error').count()).toBe(0)
    await box.fill('Llámame al 987 654 321 por favor')
    await w.page.getByTestId('post-error').filter({ hasText: 'Por tu seguridad' }).waitFor()
    expect(await publish.isDisabled()).toBe(true)
    await box.fill('  Oren por mi familia esta semana\ny por mi trabajo  ')
    expect(await w.page.getByTestId('post-error').count()).toBe(0)
    await w.page.getByLabel('Publicar como anónimo').uncheck()
    await w.page.getByText('Se mostrará tu alias: (elige un alias en tu perfil)').waitFor()
    await publish.click()
    await toasts(w).filter({ hasText: toast }).waitFor()
    expect(jsonBody(sent(w.api, 'POST', '/v1/community/posts')[0])).toEqual({
      body: 'Oren por mi familia esta semana\ny por mi trabajo',
      anonymous: false,
    })
    const first = w.page.getByTestId('post').first()
    expect(await first.innerText()).toContain('Oren por mi familia esta semana\ny por mi trabajo')
    expect(await box.inputValue()).toBe('')
    if (pill) expect(await first.locator('.pill').innerText()).toBe(pill)
    expect(await first.getByRole('button', { name: /Orar/ }).count()).toBe(pray)
  })

  it('pray, report and delete on the posts', async () => {
    const w = await world(signedIn())
    w.api.on('GET /v1/community/posts', () => ({
      status: 200,
      body: {
        posts: [
          post(5, { mine: true, body: 'Mía 5' }),
          post(4, { mine: true, body: 'Mía 4' }),
          post(3, { body: 'Ajena 3' }),
          post(2, { body: 'Ajena 2' }),
          post(1, { reportedByMe: true, body: 'Ajena 1' }),
        ],
      },
    }))
    w.api.on('POST /v1/community/posts/3/pray', () => ({ status: 200, body: { prayedByMe: true, prayerCount: 3 } }))
    w.api.on('DELETE /v1/community/posts/3/pray', () => ({ status: 200, body: { prayedByMe: false, prayerCount: 2 } }))
    w.api.on('POST /v1/community/posts/2/report', () => ({ status: 204 }))
    w.api.on('DELETE /v1/community/posts/4', () => ({ status: 204 }))
    await w.go('/comunidad')
    const card = (text: string) => w.page.getByTestId('post').filter({ hasText: text })
    await card('Ajena 3').waitFor()

    // Praying copies the answer's fields; a second tap stops.
    await card('Ajena 3').getByRole('button', { name: '🙏 Orar · 2' }).click()
    await card('Ajena 3').getByRole('button', { name: '🙏 Estoy orando · 3' }).click()
    await card('Ajena 3').getByRole('button', { name: '🙏 Orar · 2' }).waitFor()

    // One report row at a time; choosing a reason reports and closes it.
    expect(await card('Ajena 1').innerText()).toContain('Reportada')
    await card('Ajena 3').getByRole('button', { name: 'Reportar' }).click()
    await card('Ajena 2').getByRole('button', { name: 'Reportar' }).click()
    expect(await card('Ajena 3').getByRole('button', { name: 'Spam o publicidad' }).count()).toBe(0)
    await card('Ajena 2').getByRole('button', { name: 'Spam o publicidad' }).click()
    await toasts(w).filter({ hasText: 'Gracias. Un moderador la revisará.' }).waitFor()
    await card('Ajena 2').getByText('Reportada').waitFor()
    expect(jsonBody(sent(w.api, 'POST', '/v1/community/posts/2/report')[0])).toEqual({ reason: 'spam' })

    // One delete armed at a time; the second tap deletes.
    await card('Mía 5').getByRole('button', { name: 'Borrar' }).click()
    await card('Mía 5').getByRole('button', { name: 'Sí, borrar' }).waitFor()
    await card('Mía 4').getByRole('button', { name: 'Borrar' }).click()
    await card('Mía 5').getByRole('button', { name: 'Borrar' }).waitFor()
    await card('Mía 4').getByRole('button', { name: 'Sí, borrar' }).click()
    await expect.poll(() => card('Mía 4').count()).toBe(0)
    expect(w.api.calls().filter((c) => c.startsWith('DELETE /v1/community/posts/'))).toEqual([
      'DELETE /v1/community/posts/3/pray',
      'DELETE /v1/community/posts/4',
    ])
  })

  it('markup in a post body stays text', async () => {
    const w = await world(signedIn())
    w.api.on('GET /v1/community/posts', () => ({
      status: 200,
      body: { posts: [post(1, { author: '<b>alias</b>', body: '<img src=x onerror="window.__hit=1">oren' })] },
    }))
    await w.go('/comunidad')
    await w.page.getByText('<img src=x onerror="window.__hit=1">oren').waitFor()
    await w.page.getByText('<b>alias</b>').waitFor()
    expect(await w.page.locator('main img, main b').count()).toBe(0)
    expect(await w.page.evaluate(() => (window as { __hit?: number }).__hit)).toBeUndefined()
  })

  it('the help request goes to the allies only', async () => {
    const w = await world(signedIn())
    let notified = 1
    w.api.on('POST /v1/help', () => ({ status: 200, body: { notified } }))
    await w.go('/comunidad')
    const box = w.page.getByLabel('Mensaje a mis aliados')
    const send = w.page.getByRole('button', { name: 'Enviar a mis aliados' })
    await box.fill('   ')
    expect(await send.isDisabled()).toBe(true)
    await box.fill('  Hoy me cuesta mucho  ')
    await send.click()
    await toasts(w).filter({ hasText: 'Se avisó a tu aliado' }).waitFor()
    expect(await box.inputValue()).toBe('')
    notified = 0
    await box.fill('Otra vez')
    await send.click()
    await toasts(w).filter({ hasText: 'Se avisó a 0 aliados' }).waitFor()
    expect(sent(w.api, 'POST', '/v1/help').map(jsonBody)).toEqual([{ message: 'Hoy me cuesta mucho' }, { message: 'Otra vez' }])
  })
})

describe('moderation', () => {
  it('approving removes the entry without reading the queue again; the report summary and labels', async () => {
    const w = await world(signedIn())
    w.api.on('GET /v1/moderation/queue', () => ({
      status: 200,
      body: {
        posts: [
          queueEntry(1, { anonymous: true, audience: 'f', reviewReason: 'riesgo_personal', reportReasons: ['spam', 'spam', 'otro'] }),
          queueEntry(2),
        ],
      },
    }))
    w.api.on('POST /v1/moderation/posts/1', () => ({ status: 204 }))
    await w.go('/moderacion')
    const first = w.page.getByTestId('entry').first()
    await first.getByText('Anónimo · Mujeres').waitFor()
    expect(await first.locator('.pill.danger').innerText()).toBe('Posible riesgo personal: ofrécele ayuda')
    expect(await first.innerText()).toContain('Reportes: Spam o publicidad (2), Otro motivo (1)')
    await first.getByRole('button', { name: 'Aprobar' }).click()
    await toasts(w).filter({ hasText: 'Publicada' }).waitFor()
    expect(await w.page.getByTestId('entry').count()).toBe(1)
    expect(jsonBody(sent(w.api, 'POST', '/v1/moderation/posts/1')[0])).toEqual({ action: 'aprobar' })
    expect(sent(w.api, 'GET', '/v1/moderation/queue')).toHaveLength(1)
  })

  it('a ban shares its reason between entries and reads the queue again; an unban too', async () => {
    const w = await world(signedIn())
    const banned = new Set<number>()
    w.api.on('GET /v1/moderation/queue', () => ({
      status: 200,
      body: { posts: [queueEntry(1), queueEntry(2)].map((e) => ({ ...e, authorBanned: banned.has(e.authorId) })) },
    }))
    w.api.on('POST /v1/moderation/bans', (r) => {
      banned.add((jsonBody(r) as { profileId: number }).profileId)
      return { status: 204 }
    })
    w.api.on('DELETE /v1/moderation/bans/102', () => {
      banned.delete(102)
      return { status: 204 }
    })
    await w.go('/moderacion')
    const entry = (n: number) => w.page.getByTestId('entry').nth(n)
    await entry(0).getByRole('button', { name: 'Retirar de la comunidad' }).click()
    await entry(0).getByPlaceholder('Motivo (lo ve solo el equipo)').fill('  Insultos repetidos ')
    // Opening it on another entry closes the first and keeps the reason.
    await entry(1).getByRole('button', { name: 'Retirar de la comunidad' }).click()
    expect(await entry(0).getByPlaceholder('Motivo (lo ve solo el equipo)').count()).toBe(0)
    expect(await entry(1).getByPlaceholder('Motivo (lo ve solo el equipo)').inputValue()).toBe('  Insultos repetidos ')
    await entry(1).getByRole('button', { name: 'Confirmar: retirar y ocultar sus peticiones' }).click()
    await toasts(w).filter({ hasText: 'Persona retirada de la comunidad; sus peticiones quedaron ocultas' }).waitFor()
    expect(jsonBody(sent(w.api, 'POST', '/v1/moderation/bans')[0])).toEqual({ profileId: 102, reason: 'Insultos repetidos' })
    await entry(1).getByRole('button', { name: 'Quitar bloqueo' }).click()
    await toasts(w).filter({ hasText: 'Bloqueo retirado' }).waitFor()
    await entry(1).getByRole('button', { name: 'Retirar de la comunidad' }).waitFor()
    expect(sent(w.api, 'GET', '/v1/moderation/queue')).toHaveLength(3)
    // The reason was emptied after the ban.
    await entry(0).getByRole('button', { name: 'Retirar de la comunidad' }).click()
    expect(await entry(0).getByPlaceholder('Motivo (lo ve solo el equipo)').inputValue()).toBe('')
  })
})
