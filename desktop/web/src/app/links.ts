// Links of the application's URL scheme that reach the running interface: the one it was
// started with (read at start-up) and the ones a later launch hands over (the new-URL event).

import { inShell } from '../native/core'
import { getCurrent, onOpenUrl } from '../native/deepLink'
import { appSchemePrefix, webConfig } from './config'

export type Unlisten = () => Promise<void>

const nothing: Unlisten = async () => undefined

async function listenLinks(accept: (url: string) => boolean, handler: (url: string) => void): Promise<Unlisten> {
  if (!inShell()) return nothing
  const first = (urls: unknown) =>
    Array.isArray(urls) ? urls.find((u): u is string => typeof u === 'string' && accept(u)) : undefined
  const start = first(await getCurrent())
  if (start !== undefined) handler(start)
  return onOpenUrl((urls) => {
    const url = first(urls)
    if (url !== undefined) handler(url)
  })
}

/** Sign-in returns: URLs beginning with the redirect URI. */
export function listenLoginLinks(handler: (url: string) => void): Promise<Unlisten> {
  return listenLinks((url) => url.startsWith(webConfig.nativeRedirect), handler)
}

/** Other links of the application's scheme (the panic screen's, for one). */
export function listenAppLinks(handler: (url: string) => void): Promise<Unlisten> {
  return listenLinks(
    (url) => url.startsWith(appSchemePrefix) && !url.startsWith(webConfig.nativeRedirect),
    handler,
  )
}
