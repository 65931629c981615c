// The progress screen's reads: badges, the latest XP and the last 30 days of check-ins.

import { apiClient } from '../../remote'

export interface Badge {
  code: string
  name: string
  days: number
  earnedAt: string | null
  verse: string
  ref: string
}

export interface XpAnswer {
  total: number
  level: { number: number; name: string; next?: { missing: number; name: string } | null }
  entries: { reason: string; createdAt: string; amount: number }[]
}

export interface Checkin {
  day: string
  clean: boolean
  note: string | null
  dayClosed: { clean: boolean; reasons: string[] } | null
}

export function getBadges(): Promise<{ badges?: Badge[] }> {
  return apiClient.get('/v1/badges')
}

/** The XP total, the level and the 20 latest entries. */
export function getXp(): Promise<XpAnswer | null> {
  return apiClient.get('/v1/xp?limit=20')
}

/** The check-ins of the last 30 days. */
export function getCheckins(): Promise<{ checkins?: Checkin[] }> {
  return apiClient.get('/v1/checkins?days=30')
}
