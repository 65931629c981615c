// The allies screens' calls: the user's allies and invitations, the people the user accompanies,
// and for one of them the alerts, the week's summary, sites to approve, the shared phone and
// unlock codes.

import { apiClient, apiPath } from '../../remote'

export interface Ally {
  id: number | string
  name: string
  email: string
  role: string
  status: string
  phone: string
}

export interface AllyPermissions {
  summary: boolean
  alerts: boolean
  approve: boolean
  unlock: boolean
}

export interface Person {
  profileId: number
  name: string
  streak: { current: number; best: number; totalClean: number } | null
  devices: { protected: number; total: number }
  unreadAlerts: number
  permissions: Partial<Record<keyof AllyPermissions, unknown>> | null
  myPhone: string | null
}

export interface AllyAlert {
  id: number | string
  profileId: number
  kind: string
  createdAt: string
  detail: string | null
  readAt: string | null
}

export interface WeekSummary {
  cleanDays: number
  checkins: number
  blockedTotal: number
  tamperEvents: number
  devices: { protected: number; total: number }
}

export interface InviteBody {
  role: string
  email: string | null
  permissions: AllyPermissions
}

export interface SiteRequest {
  id: number | string
  domain: string
}

export function getAllies(): Promise<{ allies?: Ally[] }> {
  return apiClient.get('/v1/allies')
}

export function getPeople(): Promise<{ people?: Person[] }> {
  return apiClient.get('/v1/ally/people')
}

export function invite(body: InviteBody): Promise<{ inviteCode: string }> {
  return apiClient.post('/v1/allies/invite', body)
}

/** Guarded by the ally's lock: a 423 answer asks for the ally's code. */
export function deleteAlly(id: number | string, unlockCode: string | null): Promise<unknown> {
  return apiClient.del(apiPath`/v1/allies/${id}`, { unlockCode })
}

export function acceptInvitation(code: string, phone: string | null): Promise<unknown> {
  return apiClient.post('/v1/allies/accept', { code, phone })
}

/** The 100 latest alerts of every person the user accompanies. */
export function getAlerts(): Promise<{ alerts?: AllyAlert[] }> {
  return apiClient.get('/v1/ally/alerts?limit=100')
}

export function markAlertRead(id: number | string): Promise<unknown> {
  return apiClient.post(apiPath`/v1/ally/alerts/${id}/read`)
}

const personPath = (profileId: number) => apiPath`/v1/ally/people/${profileId}`

/** The person's last seven days. */
export function getWeekSummary(profileId: number): Promise<{ summary?: WeekSummary }> {
  return apiClient.get(`${personPath(profileId)}/summary?days=7`)
}

export function getPendingSites(profileId: number): Promise<{ entries?: SiteRequest[] }> {
  return apiClient.get(`${personPath(profileId)}/allowlist?status=pendiente`)
}

export function decideSite(profileId: number, id: number | string, approve: boolean): Promise<unknown> {
  return apiClient.post(`${personPath(profileId)}${apiPath`/allowlist/${id}`}`, { approve })
}

export function putPhone(profileId: number, phone: string | null): Promise<{ phone?: string | null } | null> {
  return apiClient.put(`${personPath(profileId)}/phone`, { phone })
}

export function issueUnlockCode(profileId: number): Promise<{ code: string }> {
  return apiClient.post(`${personPath(profileId)}/unlock-codes`)
}

export function stopAccompanying(profileId: number): Promise<unknown> {
  return apiClient.del(personPath(profileId))
}
