// The account's records that the frame and several screens read: GET /v1/me (profile, policy,
// moderator flag) and GET /v1/streak (the day's status), with their types.

import { apiClient } from '.'

/** The profile fields this layer and the frame read; screens read the rest. */
export interface Profile {
  onboarded: boolean
  alias: string | null
  gender: 'm' | 'f' | null
  [field: string]: unknown
}

/** A risk schedule: the week days (0 = Sunday) and the times "HH:MM" it runs from and to. */
export interface Schedule {
  days: number[]
  from: string
  to: string
}

/** The account's protection policy. */
export interface Policy {
  level?: number
  blockAds?: boolean
  lockedByAlly?: boolean
  schedules?: Schedule[]
  blockedApps?: string[]
  [field: string]: unknown
}

export interface MeAnswer {
  profile: Profile | null
  policy: Policy | null
  moderator?: unknown
  [field: string]: unknown
}

export interface TodayStatus {
  day: string
  checkin: { clean: boolean } | null
  eventsToExplain: { id: string | number; type: string }[]
  explicitBlocks: number
}

/** The day's status: the streak, the XP level and today's record. */
export interface StreakStatus {
  streak: { current: number; best: number; totalClean: number; lastClosedDay: string | null }
  xp: { total: number; level: { name: string; next?: { missing: number; name: string } | null } }
  today: TodayStatus
  newBadges: unknown[]
}

export function getMe(): Promise<MeAnswer> {
  return apiClient.get<MeAnswer>('/v1/me')
}

export function getStreak(): Promise<StreakStatus> {
  return apiClient.get<StreakStatus>('/v1/streak')
}
