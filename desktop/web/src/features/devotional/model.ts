// Devotional plans: the values the plan screen derives from a plan and its progress, and the
// progress line of the plan list.

import type { PlanDay, PlanDetail, PlanSummary } from './api'

const two = (n: number) => String(n).padStart(2, '0')

/** The device's local date as "YYYY-MM-DD" (never the UTC date). */
export function localDay(now: Date = new Date()): string {
  return `${String(now.getFullYear()).padStart(4, '0')}-${two(now.getMonth() + 1)}-${two(now.getDate())}`
}

export interface PlanState {
  active: boolean
  done: number
  current: PlanDay | null
  doneToday: boolean
}

export function planState(plan: PlanDetail, now: Date = new Date()): PlanState {
  const progress = plan.progress
  const done = progress?.daysDone ?? 0
  const last = progress?.lastDoneDay
  return {
    active: progress?.status === 'activo',
    done,
    current: plan.days.find((d) => d.day === done + 1) ?? null,
    // A later day than the device's (its clock behind the server's) also counts as today.
    doneToday: typeof last === 'string' && last !== '' && last >= localDay(now),
  }
}

/** The small line of a plan in the list; empty for a plan never started. */
export function planProgressLine(plan: PlanSummary): string {
  if (!plan.progress) return ''
  if (plan.progress.status === 'activo') return `Día ${plan.progress.daysDone} de ${plan.days}`
  if (plan.progress.status === 'completado') return 'Completado'
  return 'Dejado'
}
