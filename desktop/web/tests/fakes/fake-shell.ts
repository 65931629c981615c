// A stand-in for the desktop shell's bridge object `window.__KORIN__` in chromium. Events stay in
// the page (as the shell delivers them: a "korin:event" DOM event); every command goes to this
// Node side, which keeps a log and plays the facilities: start URLs, app version, opener, the
// HTTP facility (loopback account server only, as the native URL scope admits one host) and the
// updater.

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

const toBase64 = (text: string) => Buffer.from(text, 'utf8').toString('base64')

export async function installFakeShell(context: BrowserContext, options: FakeShellOptions): Promise<FakeShell> {
  const log: ShellCall[] = []
  let announceOpened: (url: string) => void = () => undefined
  const firstOpened = new Promise<string>((resolve) => (announceOpened = resolve))
  const requests = new Map<number, { url: string; init: RequestInit; response?: Response }>()
  let nextRid = 1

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
      case 'http.fetch': {
        const url = String(args.url)
        if (!url.startsWith(`${options.accountOrigin}/`)) throw new Error(`url no permitida: ${url}`)
        // An empty header value means "send no such header" (the page blanks Origin this way).
        const headers = (args.headers as [string, string][]).filter(([, value]) => value !== '')
        const body = args.body == null ? undefined : Buffer.from(String(args.body), 'base64').toString('utf8')
        const rid = nextRid++
        requests.set(rid, { url, init: { method: String(args.method), headers, body, redirect: 'manual' } })
        return { rid }
      }
      case 'http.fetch_send': {
        const entry = requests.get(Number(args.rid))
        if (!entry) throw new Error('solicitud desconocida')
        entry.response = await fetch(entry.url, entry.init)
        return {
          status: entry.response.status,
          statusText: entry.response.statusText,
          url: entry.url,
          headers: [...entry.response.headers],
          rid: args.rid,
        }
      }
      case 'http.fetch_read_body': {
        const entry = requests.get(Number(args.rid))
        if (!entry?.response) throw new Error('solicitud desconocida')
        requests.delete(Number(args.rid))
        return toBase64(await entry.response.text())
      }
      case 'http.fetch_cancel':
      case 'http.fetch_cancel_body':
        requests.delete(Number(args.rid))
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
