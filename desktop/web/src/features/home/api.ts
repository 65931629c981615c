// The home screen's server calls: the day's devotional, a running restoration, the device and
// ally lists for the checklist, explaining an event, the check-in and completing the devotional.

import { apiClient, apiPath } from '../../remote'
import type { Devotional } from '../../remote/content'

export type { Devotional }

export interface RestorationAnswer {
  restoration: { status: string; daysDone: number } | null
}

/** A device or an ally as the checklist counts it: only its status. */
export interface StatusRecord {
  status?: unknown
}

export interface CheckinBody {
  clean: boolean
  mood: number | null
  note: string | null
}

export interface CheckinAnswer {
  newBadges?: unknown[]
  restorationStarted?: boolean
}

export function getTodayDevotional(): Promise<{ devotional?: Devotional | null }> {
  return apiClient.get('/v1/content/today')
}

export function getRestoration(): Promise<RestorationAnswer> {
  return apiClient.get('/v1/restoration')
}

export function getDevices(): Promise<{ devices?: StatusRecord[] }> {
  return apiClient.get('/v1/devices')
}

export function getAllies(): Promise<{ allies?: StatusRecord[] }> {
  return apiClient.get('/v1/allies')
}

export function explainEvent(id: string | number, reason: string): Promise<unknown> {
  return apiClient.post(apiPath`/v1/events/${id}/explain`, { reason })
}

export function postCheckin(body: CheckinBody): Promise<CheckinAnswer | null> {
  return apiClient.post('/v1/checkins', body)
}

export function completeTodayDevotional(): Promise<{ xp?: number } | null> {
  return apiClient.post('/v1/content/today/complete')
}
