// The logic behind the protection, home and panic screens, as tables of cases.
import { describe, expect, it } from 'vitest'
import { buildChecklist } from '../../src/features/home/checklist'
import { breathScale, breathingAt, callHref, mailHref, makeUid, sosToast, whatsappHref } from '../../src/features/panic/model'
import { deviceIdNumber, heartbeatText, splitBlockedApps } from '../../src/features/protection/model'
import { linkThisDevice, readProtectionStatus, type LocalFetch } from '../../src/features/protection/api'
import { ApiError } from '../../src/remote/errors'
import { fromFetchResponse } from '../../src/remote/response'
import type { ApiClient } from '../../src/remote/client'

describe('buildChecklist', () => {
  const summary = (input: Parameters<typeof buildChecklist>[0]) => {
    const list = buildChecklist(input)
    return {
      done: `${list.done}/${list.total}`,
      items: list.items.map((i) => [i.key, i.ok ? 'ok' : i.warn ? 'warn' : 'off', i.label, i.action?.label ?? null]),
    }
  }

  it('nothing in place: 0 of 4, the actions that fix it', () => {
    expect(summary({})).toEqual({
      done: '0/4',
      items: [
        ['dispositivos', 'off', 'Ningún dispositivo vinculado', 'Proteger'],
        ['aliados', 'off', 'Aún no tienes un aliado', 'Invitar'],
        ['candado', 'off', 'Candado del aliado apagado', 'Activar'],
        ['checkin', 'warn', 'Falta tu check-in de hoy', null],
      ],
    })
  })

  it('everything in place: 4 of 4', () => {
    expect(
      summary({
        devices: [{ status: 'protegido' }, { status: 'retirado' }],
        allies: [{ status: 'activo' }, { status: 'activo' }],
        policy: { lockedByAlly: true },
        today: { checkin: { clean: true } },
      }),
    ).toEqual({
      done: '4/4',
      items: [
        ['dispositivos', 'ok', '1 de 1 dispositivos protegidos', 'Ver'],
        ['aliados', 'ok', '2 aliados te acompañan', 'Ver'],
        ['candado', 'ok', 'Candado del aliado activo', 'Ver'],
        ['checkin', 'ok', 'Check-in de hoy hecho', null],
      ],
    })
  })

  it.each([
    { devices: [{ status: 'retirado' }, { status: 'retirado' }], item: ['dispositivos', 'off', 'Ningún dispositivo vinculado', 'Proteger'] },
    { devices: [{ status: 'protegido' }, { status: 'sin_senal' }], item: ['dispositivos', 'warn', '1 de 2 dispositivos protegidos', 'Proteger'] },
    { devices: [{ status: 'pendiente' }], item: ['dispositivos', 'warn', '0 de 1 dispositivos protegidos', 'Proteger'] },
    { allies: [{ status: 'activo' }, { status: 'pendiente' }], item: ['aliados', 'ok', '1 aliado te acompaña', 'Ver'] },
    { allies: [{ status: 'pendiente' }], item: ['aliados', 'warn', 'Tu invitación espera que la acepten', 'Invitar'] },
  ])('$item.2', ({ item, ...input }) => {
    expect(summary(input).items).toContainEqual(item)
  })
})

describe('breathingAt and the circle', () => {
  const cycle = [
    { phase: 'inhala', seconds: 4 },
    { phase: 'sostén', seconds: 4 },
    { phase: 'exhala', seconds: 4 },
  ]
  it.each([
    { elapsed: 0, cycle, total: 24, phase: 'inhala', remaining: 4, scale: 0.75, progress: 0 },
    { elapsed: 5, cycle, total: 24, phase: 'sostén', remaining: 3, scale: 1.1, progress: 5 / 24 },
    { elapsed: 9, cycle, total: 24, phase: 'exhala', remaining: 3, scale: 1.0125, progress: 9 / 24 },
    { elapsed: 12, cycle, total: 24, phase: 'inhala', remaining: 4, scale: 0.75, progress: 0.5 },
    { elapsed: 24, cycle, total: 24, phase: null, remaining: 0, scale: 1, progress: 1 },
    { elapsed: 0, cycle: [{ phase: 'inhala', seconds: 0 }], total: 24, phase: null, remaining: 0, scale: 1, progress: 1 },
    { elapsed: 0, cycle: [], total: 24, phase: null, remaining: 0, scale: 1, progress: 1 },
    { elapsed: 0, cycle, total: 0, phase: null, remaining: 0, scale: 1, progress: 1 },
    { elapsed: 0, cycle: null, total: undefined, phase: null, remaining: 0, scale: 1, progress: 1 },
    { elapsed: 0, cycle: [{ phase: 'inhala', seconds: '4' }], total: 'x', phase: null, remaining: 0, scale: 1, progress: 1 },
    { elapsed: 1, cycle: [{ phase: 'inhala', seconds: 2.5 }, { phase: 'exhala', seconds: 2.5 }], total: 10, phase: 'inhala', remaining: 2, scale: 0.75 + 0.35 * 0.4, progress: 0.1 },
    { elapsed: 3, cycle: [{ phase: 'inhala', seconds: 2.5 }, { phase: 'exhala', seconds: 2.5 }], total: 10, phase: 'exhala', remaining: 2, scale: 1.1 - 0.35 * 0.2, progress: 0.3 },
    { elapsed: 2, cycle: [{ phase: 'contar', seconds: 3 }], total: 6, phase: 'contar', remaining: 1, scale: 1.1, progress: 1 / 3 },
  ])('elapsed $elapsed of $total: $phase', ({ elapsed, cycle: c, total, phase, remaining, scale, progress }) => {
    const state = breathingAt(elapsed, c, total)
    expect(state.done).toBe(phase === null)
    expect(state.phase).toBe(phase)
    expect(state.remaining).toBe(remaining)
    expect(state.progress).toBeCloseTo(progress, 10)
    expect(breathScale(state)).toBeCloseTo(scale, 10)
  })
})

describe('blocked apps', () => {
  it.each([
    ['com.tinder, chrome.exe', ['com.tinder', 'chrome.exe']],
    ['com.tinder\nchrome.exe', ['com.tinder', 'chrome.exe']],
    ['  com.tinder,,\n\n\t chrome.exe ,', ['com.tinder', 'chrome.exe']],
    [' , \n ', []],
    ['', []],
  ])('%j', (text, apps) => {
    expect(splitBlockedApps(text)).toEqual(apps)
  })
})

describe('ally contact links', () => {
  const plea = 'Estoy%20en%20un%20momento%20dif%C3%ADcil.%20%C2%BFPuedes%20orar%20por%20m%C3%AD%20o%20llamarme%3F'
  it.each([
    ['+51 (1) 987-654-321', 'tel:+51 (1) 987-654-321', 'https://wa.me/511987654321'],
    ['987654321', 'tel:987654321', 'https://wa.me/987654321'],
  ])('phone %s', (phone, call, chat) => {
    expect(callHref(phone)).toBe(call)
    expect(whatsappHref(phone)).toBe(`${chat}?text=${plea}`)
  })

  it.each([
    ['ana@correo.pe', 'ana@correo.pe'],
    ['ana@correo.pe?cc=otro@x.pe&body=hola#x', 'ana@correo.pe%3Fcc%3Dotro@x.pe%26body%3Dhola%23x'],
  ])('mail %s', (email, address) => {
    const href = mailHref(email)
    expect(href).toBe(`mailto:${address}?subject=Necesito%20oraci%C3%B3n&body=${plea}`)
    const url = new URL(href)
    expect([...url.searchParams.keys()]).toEqual(['subject', 'body'])
    expect(url.hash).toBe('')
  })
})

describe('SOS', () => {
  it.each([
    [0, 'Aún no tienes aliados que reciban el aviso', 'error'],
    [undefined, 'Aún no tienes aliados que reciban el aviso', 'error'],
    [1, 'Avisamos a tu aliado', 'ok'],
    [3, 'Avisamos a tus 3 aliados', 'ok'],
  ])('notified %s', (notified, message, kind) => {
    expect(sosToast(notified)).toEqual({ message, kind })
  })

  it('uids carry the prefix, the time and a short base-36 suffix', () => {
    expect(makeUid('app-sos')).toMatch(/^app-sos-\d{13}-[0-9a-z]{1,8}$/)
    expect(makeUid('app-sos')).not.toBe(makeUid('app-sos'))
  })
})

describe('the local service', () => {
  const answer = (status: number, body: string): LocalFetch => async () => fromFetchResponse(new Response(body, { status }))

  it.each([
    ['a status record', answer(200, '{"configured":true,"dnsOk":true}'), { running: true, configured: true, dnsOk: true }],
    ['any HTTP status', answer(500, '{"configured":false}'), { running: true, configured: false }],
    ['an array', answer(200, '[1]'), { running: true, configured: false }],
    ['no "configured"', answer(200, '{"dnsOk":true}'), { running: true, dnsOk: true, configured: false }],
    ['not JSON', answer(200, '<html>'), { running: false, configured: false }],
    ['no answer', async () => { throw new TypeError('Failed to fetch') }, { running: false, configured: false }],
  ])('%s', async (_name, fetchImpl, status) => {
    expect(await readProtectionStatus(fetchImpl)).toEqual(status)
  })

  it.each([
    [17, 17],
    ['17', 17],
    ['dev-1', null],
    ['1e3', null],
    [1.5, null],
    [null, null],
  ])('device id %j is sent as %j', (id, sent) => {
    expect(deviceIdNumber(id)).toBe(sent)
  })

  it.each([
    [null, 'pendiente'],
    ['ayer', 'pendiente'],
    ['2026-12-13T15:04:00Z', '10:04'],
  ])('last report %j', (timestamp, shown) => {
    expect(heartbeatText(timestamp).replace(/\s/g, ' ')).toMatch(new RegExp(`^${shown}`))
  })
})

describe('linkThisDevice', () => {
  function stubs(options: { register?: () => Promise<unknown>; configure: LocalFetch }) {
    const calls: string[] = []
    const sent: unknown[] = []
    const client = {
      post: async (path: string, body: unknown) => {
        calls.push(`POST ${path}`)
        sent.push(body)
        return options.register ? options.register() : { device: { id: '17', name: 'Mi PC' }, deviceToken: 'ksd_abc' }
      },
      del: async (path: string) => {
        calls.push(`DELETE ${path}`)
        throw new ApiError(500, 'caido', 'Caído')
      },
    } as unknown as ApiClient
    const fetchImpl: LocalFetch = async (url, init) => {
      calls.push(`${init?.method} ${url.replace(/^.*:\d+/, '')}`)
      sent.push(init?.body)
      return options.configure(url, init)
    }
    return { client, fetchImpl, calls, sent }
  }
  const run = async (s: ReturnType<typeof stubs>) =>
    linkThisDevice(s.client, 'Mi PC', s.fetchImpl).then(
      (device) => ({ device }),
      (error: { code?: string; message: string }) => ({ error: { code: error.code, message: error.message } }),
    )

  it('sends the key fields in order with the id as a number', async () => {
    const s = stubs({ configure: async () => fromFetchResponse(new Response('{"ok":true}', { status: 200 })) })
    expect(await run(s)).toEqual({ device: { id: '17', name: 'Mi PC' } })
    expect(s.calls).toEqual(['POST /v1/devices', 'POST /configure'])
    expect(s.sent[0]).toEqual({ platform: 'windows', name: 'Mi PC' })
    expect(s.sent[1]).toBe('{"apiUrl":"https://api.korinselden.app","deviceToken":"ksd_abc","deviceId":17}')
  })

  const linked = '{"error":"ya_vinculado","message":"Este equipo ya está vinculado a una cuenta."}'
  it.each([
    ['409 with a message', async () => fromFetchResponse(new Response(linked, { status: 409 })), 'ya_vinculado', 'Este equipo ya está vinculado a una cuenta.'],
    ['409 without one', async () => fromFetchResponse(new Response('{"error":"ya_vinculado"}', { status: 409 })), 'ya_vinculado',
      'El servicio de protección rechazó la vinculación (ya_vinculado)'],
    ['an unreadable refusal', async () => fromFetchResponse(new Response('<html>', { status: 503 })), '', 'El servicio de protección rechazó la vinculación (503)'],
    ['the service down', async () => { throw new TypeError('Failed to fetch') }, undefined, 'Failed to fetch'],
  ])('%s: the error propagates and the device is deleted', async (_name, configure, code, message) => {
    const s = stubs({ configure: configure as LocalFetch })
    expect(await run(s)).toEqual({ error: { code, message } })
    expect(s.calls).toEqual(['POST /v1/devices', 'POST /configure', 'DELETE /v1/devices/17'])
  })

  it('a failed registration reaches neither the service nor a delete', async () => {
    const s = stubs({
      register: async () => {
        throw new ApiError(428, 'consentimiento_rechazado', 'Sin tu consentimiento no se puede continuar')
      },
      configure: async () => fromFetchResponse(new Response('{"ok":true}')),
    })
    expect(await run(s)).toEqual({ error: { code: 'consentimiento_rechazado', message: 'Sin tu consentimiento no se puede continuar' } })
    expect(s.calls).toEqual(['POST /v1/devices'])
  })
})
