// The account's records that every screen and the frame read, loaded into the application state:
// the profile, policy and moderator flag (GET /v1/me) and the day's status (GET /v1/streak).

import { getMe, getStreak, type MeAnswer, type StreakStatus } from '../remote/account'
import { appState } from './state'

/** GET /v1/me into the profile, policy and moderator fields. */
export async function loadMe(): Promise<MeAnswer> {
  const me = await getMe()
  appState.profile = me?.profile ?? null
  appState.policy = me?.policy ?? null
  appState.moderator = Boolean(me?.moderator)
  return me
}

/** GET /v1/streak into the status field. */
export async function loadStreak(): Promise<StreakStatus> {
  const streak = await getStreak()
  appState.status = streak
  return streak
}
