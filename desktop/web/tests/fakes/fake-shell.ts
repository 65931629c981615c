// A stand-in for the desktop shell's bridge object `window.__KORIN__` in chromium. Events stay in
// the page (as the shell delivers them: a "korin:event" DOM event); every command goes to this
// Node side, which keeps a log and plays the facilities: start URLs, app version, opener, the
// HTTP facility (loopback account server only, as the native URL scope admits one host, checked
// again on every redirect; one call per request, cancelled by the page's id) and the updater.

import type { BrowserContext, Page } from 'playwright-core'

export interface ShellCall {
  command: string
  args: Record<string, unknown>
}

export interface FakeShellOptions {
  /** The only origin the HTTP facility admits (the account server's). */
  accountOrigin: string
  startUrls?: string[] | null
  update?: { version: string; currentVersion: string; date?: string; body?: string } | null
  /** Called when the page opens a URL with the system's handler. */
  onOpenUrl?: (url: string, page: Page) => void | Promise<void>
}

export interface FakeShell {
  log: ShellCall[]
  options: FakeShellOptions
  /** The URLs opened with the system's handler. */
  opened(): string[]
  /** Resolves with the first URL opened with the system's handler. */
  firstOpened(): Promise<string>
  /** Delivers the new-URL event, as a second launch of the application would. */
  newUrls(page: Page, urls: string[]): Promise<void>
}

const pageSide = () => {
  let nextId = 1
  window.__KORIN__ = {
    invoke(command: string, args: Record<string, unknown> = {}) {
      if (command === 'event.listen') return Promise.resolve(nextId++)
      if (command === 'event.unlisten') return Promise.resolve(null)
      const bridge = (window as unknown as { __ksShell: (c: string, a: unknown) => Promise<unknown> }).__ksShell
      return bridge(command, args)
    },
    dispatch(event: string, payload: unknown) {
      window.dispatchEvent(new CustomEvent('korin:event', { detail: { event, payload } }))
    },
  }
}

/** Whether the HTTP facility's scope admits `url` (the account server's origin, any path). */
const inScope = (url: string, accountOrigin: string) => url.startsWith(`${accountOrigin}/`)

export async function installFakeShell(context: BrowserContext, options: FakeShellOptions): Promise<FakeShell> {
  const log: ShellCall[] = []
  let announceOpened: (url: string) => void = () => undefined
  const firstOpened = new Promise<string>((resolve) => (announceOpened = resolve))
  // The requests in flight, by the page's id.
  const requests = new Map<number, AbortController>()

  // As the native facility: the page's origin as Origin unless the call asks for none, the
  // scope checked before sending and for every redirect target, the whole body answered.
  async function httpFetch(page: Page, args: Record<string, unknown>): Promise<unknown> {
    let url = String(args.url)
    if (!inScope(url, options.accountOrigin)) throw new Error(`la URL no está permitida por el alcance configurado: ${url}`)
    const rid = Number(args.rid)
    if (!Number.isInteger(rid) || rid <= 0) throw new Error(`id de petición no válido: ${String(args.rid)}`)
    if (requests.has(rid)) throw new Error(`ya hay una petición en curso con el id ${rid}`)
    const headers = new Headers(args.headers as [string, string][])
    if (args.omitOrigin === true) headers.delete('origin')
    else if (!headers.has('origin')) headers.set('origin', new URL(page.url()).origin)
    let method = String(args.method)
    let body = args.body == null ? undefined : new Uint8Array(Buffer.from(String(args.body), 'base64'))
    const cancel = new AbortController()
    requests.set(rid, cancel)
    try {
      for (let hop = 0; ; hop++) {
        const response = await fetch(url, { method, headers, body, redirect: 'manual', signal: cancel.signal })
        const location = response.headers.get('location')
        if (response.status < 300 || response.status > 399 || !location || hop >= 10) {
          return {
            status: response.status,
            statusText: response.statusText,
            url,
            headers: [...response.headers],
            body: Buffer.from(await response.arrayBuffer()).toString('base64'),
          }
        }
        url = new URL(location, url).href
        if (!inScope(url, options.accountOrigin)) throw new Error(`la URL no está permitida por el alcance configurado: ${url}`)
        if (response.status === 303 || ((response.status === 301 || response.status === 302) && method === 'POST')) {
          method = 'GET'
          body = undefined
          headers.delete('content-type')
        }
      }
    } catch (error) {
      if (cancel.signal.aborted) throw new Error('petición cancelada')
      throw error
    } finally {
      requests.delete(rid)
    }
  }

  async function run(page: Page, command: string, args: Record<string, unknown>): Promise<unknown> {
    switch (command) {
      case 'app.version':
        return '0.7.0'
      case 'deep_link.get_current':
        return options.startUrls ?? null
      case 'opener.open_url': {
        const url = String(args.url)
        if (!/^(https?:|mailto:|tel:)/.test(url)) throw new Error(`url no permitida: ${url}`)
        announceOpened(url)
        await options.onOpenUrl?.(url, page)
        return null
      }
      case 'http.fetch':
        return httpFetch(page, args)
      case 'http.fetch_cancel':
        requests.get(Number(args.rid))?.abort()
        return null
      case 'updater.check':
        return options.update ?? null
      case 'updater.download_and_install':
        // The real shell ends the application here; nothing ever answers.
        return new Promise(() => undefined)
      default:
        throw new Error(`comando no permitido: ${command}`)
    }
  }

  await context.exposeBinding('__ksShell', ({ page }, command: string, args: Record<string, unknown>) => {
    log.push({ command, args })
    return run(page, command, args)
  })
  await context.addInitScript(pageSide)

  return {
    log,
    options,
    firstOpened: () => firstOpened,
    opened: () => log.filter((c) => c.command === 'opener.open_url').map((c) => String(c.args.url)),
    newUrls: (page, urls) =>
      page.evaluate((u) => window.__KORIN__!.dispatch('deep-link://new-url', u), urls),
  }
}
