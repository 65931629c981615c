// The three ways the sign-in reaches outside the page. On the desktop they go through the shell
// (its HTTP facility admits only the account server; its opener hands the URL to the system);
// in a plain browser the page's own fetch and navigation stand in.

import { inShell } from '../native/core'
import { fetch as shellFetch } from '../native/http'
import { openUrl } from '../native/opener'
import { webConfig } from '../app/config'
import { fromFetchResponse, type HttpRequest, type HttpResponse } from '../remote/response'

export type Platform = 'desktop' | 'web'

/** "desktop" when the shell's bridge object is present in the page. */
export function detectPlatform(): Platform {
  return inShell() ? 'desktop' : 'web'
}

/** Where the account server sends the browser back after the sign-in. */
export function loginRedirectUri(): string {
  return detectPlatform() === 'desktop' ? webConfig.nativeRedirect : `${window.location.origin}/oauth`
}

/** A request to the account server; from the desktop it carries no Origin header at all. */
export async function accountFetch(url: string, init: HttpRequest): Promise<HttpResponse> {
  if (detectPlatform() !== 'desktop') return fromFetchResponse(await window.fetch(url, init))
  return shellFetch(url, { method: init.method, headers: init.headers, body: init.body, omitOrigin: true })
}

/** Opens a URL with the system's default handler (the browser, the mail program, …). */
export async function openExternal(url: string): Promise<void> {
  if (detectPlatform() === 'desktop') await openUrl(url)
  else window.location.assign(url)
}
