// The account's records that every screen and the frame read: the profile, policy and moderator
// flag (GET /v1/me) and the day's status (GET /v1/streak), loaded into the application state.

import { apiClient } from '../remote'
import { appState, type Profile } from './state'

export interface MeAnswer {
  profile: Profile | null
  policy: Record<string, unknown> | null
  moderator?: unknown
  [field: string]: unknown
}

/** GET /v1/me into the profile, policy and moderator fields. */
export async function loadMe(): Promise<MeAnswer> {
  const me = await apiClient.get<MeAnswer>('/v1/me')
  appState.profile = me?.profile ?? null
  appState.policy = me?.policy ?? null
  appState.moderator = Boolean(me?.moderator)
  return me
}

/** GET /v1/streak into the status field. */
export async function loadStreak(): Promise<Record<string, unknown>> {
  const streak = await apiClient.get<Record<string, unknown>>('/v1/streak')
  appState.status = streak
  return streak
}
