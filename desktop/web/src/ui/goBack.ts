// The back buttons of the bare screens: the previous screen of this run, or the given one when
// the screen was the first one shown.

import type { Router } from 'vue-router'

export function goBack(router: Router, fallback: string): void {
  const state = window.history.state as { back?: unknown } | null
  if (state && typeof state.back === 'string') router.back()
  else router.replace(fallback).catch(() => undefined)
}
