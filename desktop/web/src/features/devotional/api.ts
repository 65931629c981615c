// The devotional screens' calls: the day's devotional (by default or for a topic), the topics,
// the plans, one plan, starting it and a plan day done.

import { apiClient, apiPath } from '../../remote'
import type { Devotional } from '../../remote/content'

export type { Devotional }

export interface Topic {
  id: number | string
  name: string
}

export interface PlanDay {
  day: number
  verse: string
  ref: string
  reflection: string
  step: string
}

export interface PlanDetail {
  title: string
  description: string
  days: PlanDay[]
  progress: { status: string; daysDone: number; lastDoneDay?: string | null } | null
}

export interface PlanSummary {
  id: number | string
  title: string
  description: string
  days: number
  progress: { status: string; daysDone: number } | null
}

/** The day's devotional, for a topic or else the default one. */
export function getTodayDevotional(topic: number | string | null): Promise<{ devotional?: Devotional | null } | null> {
  return apiClient.get(topic === null ? '/v1/content/today' : apiPath`/v1/content/today?topic=${topic}`)
}

export function completeTodayDevotional(): Promise<{ xp?: number } | null> {
  return apiClient.post('/v1/content/today/complete')
}

export function getTopics(): Promise<{ topics?: Topic[] } | null> {
  return apiClient.get('/v1/content/topics')
}

export function getPlans(): Promise<{ plans?: PlanSummary[] } | null> {
  return apiClient.get('/v1/plans')
}

export function getPlan(id: string): Promise<{ plan?: PlanDetail | null } | null> {
  return apiClient.get(apiPath`/v1/plans/${id}`)
}

export function startPlan(id: string): Promise<unknown> {
  return apiClient.post(apiPath`/v1/plans/${id}/start`)
}

export function completePlanDay(id: string, day: number): Promise<{ xp?: number } | null> {
  return apiClient.post(apiPath`/v1/plans/${id}/progress`, { day })
}
