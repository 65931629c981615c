// Deep links: the URLs of the application's scheme that started it, and those handed to it later.

import { invoke } from './core'
import { listen } from './event'

export const NEW_URL_EVENT = 'deep-link://new-url'

/** The start URLs as last replaced, or null when the application was started without one. */
export function getCurrent(): Promise<string[] | null> {
  return invoke<string[] | null>('deep_link.get_current')
}

/** Calls the handler with each new set of URLs; resolves with the function that stops it. */
export function onOpenUrl(handler: (urls: string[]) => void): Promise<() => Promise<void>> {
  return listen<string[]>(NEW_URL_EVENT, handler)
}
