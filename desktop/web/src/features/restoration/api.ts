// The restoration screen's calls: the running restoration with its steps, and a step done.

import { apiClient } from '../../remote'

export interface Step {
  day: number
  title: string
  verse: string
  ref: string
  text: string
  step: string
  done: boolean
}

export interface RestorationAnswer {
  restoration: { status: string; daysDone: number } | null
  steps: Step[]
  xp?: number
}

export function getRestoration(): Promise<RestorationAnswer | null> {
  return apiClient.get('/v1/restoration')
}

export function markStepDone(day: number): Promise<RestorationAnswer | null> {
  return apiClient.post('/v1/restoration/progress', { day })
}
