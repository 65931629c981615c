// Fixtures for the allies, community, devotional and plan screens: records the fake API answers
// for fixed ids (exact paths), kept in a store the tests change and inspect.

import type { BrowserContext } from 'playwright-core'
import { jsonBody, type LoggedRequest } from './http-util'
import type { FakeApi, Reply } from './fake-api'
import type { WorldOptions } from '../e2e/harness'

const ok = (body: unknown): Reply => ({ status: 200, body })

/** A signed-in, onboarded man who already accepted the terms (no dialog at start-up). */
export function signedIn(profile: Record<string, unknown> = {}): WorldOptions {
  return {
    signedIn: true,
    api: {
      profile: { id: 41, alias: 'Caleb', gender: 'm', onboarded: true, ...profile },
      consents: [{ kind: 'terminos', granted: true, version: '2026-12' }],
    },
  }
}

export const person = (over: Record<string, unknown> = {}) => ({
  profileId: 7,
  name: 'Andrés',
  streak: { current: 4, best: 9, totalClean: 30 },
  devices: { protected: 1, total: 2 },
  unreadAlerts: 2,
  permissions: { summary: true, alerts: true, approve: true, unlock: true },
  myPhone: '',
  ...over,
})

export interface AllyData {
  allies: Record<string, unknown>[]
  people: Record<string, unknown>[]
  alerts: Record<string, unknown>[]
  sites: { id: number; domain: string }[]
}

export function allyData(): AllyData {
  return {
    allies: [
      { id: 3, name: 'Pastor Juan', email: 'juan@iglesia.pe', role: 'pastor', status: 'activo', phone: '+51 987 654 321' },
      { id: 4, name: '', email: '', role: 'amigo', status: 'pendiente', phone: '' },
    ],
    people: [person()],
    alerts: [
      { id: 11, profileId: 7, kind: 'rafaga', createdAt: '2026-12-12T15:00:00Z', detail: 'tres intentos', readAt: null },
      { id: 12, profileId: 7, kind: 'sos', createdAt: '2026-12-10T15:00:00Z', detail: '', readAt: '2026-12-10T16:00:00Z' },
      { id: 13, profileId: 8, kind: 'manipulacion', createdAt: '2026-12-11T15:00:00Z', detail: 'otra persona', readAt: null },
    ],
    sites: [{ id: 21, domain: 'biblegateway.com' }],
  }
}

/** The allies' endpoints over one data record (person 7's paths). */
export function serveAllies(api: FakeApi, data: AllyData = allyData()): AllyData {
  let codes = 0
  api.on('GET /v1/allies', () => ok({ allies: data.allies }))
  api.on('GET /v1/ally/people', () => ok({ people: data.people }))
  api.on('GET /v1/ally/alerts', () => ok({ alerts: data.alerts }))
  api.on('POST /v1/allies/invite', () => ok({ inviteCode: 'K7QP2M9X' }))
  api.on('POST /v1/allies/accept', () => ok({ ok: true }))
  api.on('GET /v1/ally/people/7/summary', () =>
    ok({ summary: { cleanDays: 5, checkins: 6, blockedTotal: 14, tamperEvents: 1, devices: { protected: 1, total: 2 } } }),
  )
  api.on('GET /v1/ally/people/7/allowlist', () => ok({ entries: data.sites }))
  api.on('POST /v1/ally/people/7/allowlist/21', () => {
    data.sites = []
    return ok({ ok: true })
  })
  api.on('POST /v1/ally/alerts/11/read', () => ok({ ok: true }))
  api.on('PUT /v1/ally/people/7/phone', (r) => ok({ phone: (jsonBody(r) as { phone: string | null }).phone ?? '' }))
  api.on('POST /v1/ally/people/7/unlock-codes', () => ok({ code: `1234567${++codes}` }))
  api.on('DELETE /v1/ally/people/7', () => ({ status: 204 }))
  return data
}

export const post = (id: number, over: Record<string, unknown> = {}) => ({
  id,
  author: '',
  createdAt: '2026-12-12T15:00:00Z',
  status: 'visible',
  body: `Petición ${id}`,
  prayerCount: 2,
  prayedByMe: false,
  mine: false,
  reportedByMe: false,
  ...over,
})

/** Posts numbered downwards from `first`, newest first. */
export const page = (first: number, count: number) => Array.from({ length: count }, (_, i) => post(first - i))

export const queueEntry = (id: number, over: Record<string, unknown> = {}) => ({
  id,
  anonymous: false,
  author: 'Samuel',
  authorId: 100 + id,
  authorBanned: false,
  audience: 'm',
  createdAt: '2026-12-12T15:00:00Z',
  reviewReason: 'palabras',
  body: `Retenida ${id}`,
  reportReasons: [],
  ...over,
})

export const planDays = (n: number) =>
  Array.from({ length: n }, (_, i) => ({
    day: i + 1,
    verse: `Verso del día ${i + 1}`,
    ref: `Salmo ${i + 1}:1`,
    reflection: `Reflexión ${i + 1}`,
    step: `Paso ${i + 1}`,
  }))

/** The device's date in Lima, shifted by whole days, as "YYYY-MM-DD". */
export function limaDay(offsetDays = 0): string {
  const d = new Date(Date.now() + offsetDays * 86_400_000)
  return new Intl.DateTimeFormat('en-CA', { timeZone: 'America/Lima' }).format(d)
}

/** Stands in for the system's share facility: absent, rejecting (cancelled) or resolving. */
export async function stubShare(context: BrowserContext, mode: 'absent' | 'rejects' | 'resolves'): Promise<void> {
  await context.addInitScript((m) => {
    const nav = navigator as unknown as { share?: unknown; __shared?: unknown[] }
    nav.__shared = []
    if (m === 'absent') {
      Object.defineProperty(Navigator.prototype, 'share', { value: undefined, configurable: true })
      return
    }
    Object.defineProperty(Navigator.prototype, 'share', {
      configurable: true,
      value: (data: unknown) => {
        nav.__shared!.push(data)
        return m === 'rejects' ? Promise.reject(new DOMException('cancelado', 'AbortError')) : Promise.resolve()
      },
    })
  }, mode)
}

/** Requests of one method and path, in order. */
export const sent = (api: FakeApi, method: string, path: string): LoggedRequest[] =>
  api.log.filter((r) => r.method === method && r.path === path)
