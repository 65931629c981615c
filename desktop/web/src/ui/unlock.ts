// The ally's unlock step: a change that the ally's lock guards is answered 423 by the server
// until it carries a valid eight-digit code from the ally (header X-Unlock-Code).

import { reactive } from 'vue'
import { ApiError } from '../remote/errors'

export interface UnlockPrompt {
  open: boolean
  error: string
  resolve: ((code: string | null) => void) | null
}

export const unlockPrompt = reactive<UnlockPrompt>({ open: false, error: '', resolve: null })

/** Opens the unlock dialog; answers the entered code, or null when the user cancels. */
export function askUnlockCode(error = ''): Promise<string | null> {
  // One dialog serves one requester: an earlier one still waiting is answered as cancelled.
  unlockPrompt.resolve?.(null)
  return new Promise((resolve) => {
    unlockPrompt.open = true
    unlockPrompt.error = error
    unlockPrompt.resolve = resolve
  })
}

/** The dialog's answer: closes it and hands the answer to the waiting requester. */
export function answerUnlock(code: string | null): void {
  const resolve = unlockPrompt.resolve
  unlockPrompt.open = false
  unlockPrompt.error = ''
  unlockPrompt.resolve = null
  resolve?.(code)
}

const isLocked = (error: unknown): error is ApiError => error instanceof ApiError && error.status === 423

/**
 * Runs a guarded call, asking for the ally's code as long as the server answers 423.
 * Answers null when the user cancels (a guarded call whose own answer is null looks the same).
 */
export async function withUnlock<T>(run: (unlockCode: string | null) => Promise<T>): Promise<T | null> {
  try {
    return await run(null)
  } catch (error) {
    if (!isLocked(error)) throw error
  }
  let errorText = ''
  for (;;) {
    const code = await askUnlockCode(errorText)
    if (code === null) return null
    try {
      return await run(code)
    } catch (error) {
      if (!isLocked(error)) throw error
      errorText = error.message
    }
  }
}

/** The digits of the field, at most eight; null while it does not hold exactly eight. */
export function unlockDigits(field: string): string | null {
  const digits = field.replace(/\D/g, '')
  return digits.length === 8 ? digits : null
}
