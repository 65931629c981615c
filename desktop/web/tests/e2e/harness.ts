// One browser per test file; per test fresh fakes, a fresh browser context (empty storage) and a
// page of the e2e build with the fake shell standing in for the desktop shell.

import { afterAll, afterEach, beforeAll, inject } from 'vitest'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { launchChromium } from '../fakes/browser'
import { serveFolder } from '../fakes/static-server'
import { startFakeApi, type FakeApi, type FakeApiState } from '../fakes/fake-api'
import { startFakeAccount, type FakeAccount } from '../fakes/fake-account'
import { startFakeLocalService, type FakeLocalService } from '../fakes/fake-local-service'
import { installFakeShell, type FakeShell, type FakeShellOptions } from '../fakes/fake-shell'

export interface World {
  page: Page
  context: BrowserContext
  api: FakeApi
  account: FakeAccount
  local: FakeLocalService
  shell: FakeShell
  origin: string
  /** Navigates to a route of the interface ("/inicio") and waits for its screen to be shown. */
  go(route: string): Promise<void>
  /** The current route (the URL's fragment without "#"). */
  route(): string
}

export interface WorldOptions {
  /** Stores a sign-in before the page loads: the ID token to use, or true for one the API accepts. */
  signedIn?: boolean | { idToken: string; refreshToken?: string | null; expiresAt?: number }
  api?: Partial<FakeApiState>
  shell?: Partial<FakeShellOptions>
  /** Installs playwright's clock, paused, so timers only run when a test advances them. */
  clock?: boolean
}

let browser: Browser
let site: Awaited<ReturnType<typeof serveFolder>>
const cleanups: (() => Promise<unknown>)[] = []

beforeAll(async () => {
  browser = await launchChromium()
  site = await serveFolder(inject('e2eDist'))
})
afterAll(async () => {
  await browser?.close()
  await site?.close()
})
afterEach(async () => {
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup()
})

export async function world(options: WorldOptions = {}): Promise<World> {
  const origin = site.url
  const api = await startFakeApi({ origins: [origin, 'korin://localhost', 'http://127.0.0.1:5173'], state: options.api })
  const account = await startFakeAccount()
  const local = await startFakeLocalService({ origins: [origin, 'korin://localhost'] })
  cleanups.push(api.close, account.close, local.close)

  const context = await browser.newContext({ timezoneId: 'America/Lima', locale: 'es-PE', viewport: { width: 440, height: 860 } })
  cleanups.push(() => context.close())
  context.setDefaultTimeout(10_000)
  await context.addInitScript((hosts) => {
    ;(globalThis as { __KS_E2E_HOSTS__?: unknown }).__KS_E2E_HOSTS__ = hosts
  }, { apiUrl: api.url, issuer: account.issuer, localApiUrl: local.url })
  if (options.signedIn) {
    const given: { idToken?: string; refreshToken?: string | null; expiresAt?: number } =
      options.signedIn === true ? {} : options.signedIn
    const session = {
      idToken: given.idToken ?? account.idToken({ sub: account.user.sub, aud: 'korin-selden' }),
      refreshToken: 'refreshToken' in given ? given.refreshToken : null,
      expiresAt: given.expiresAt ?? Date.now() + 3_600_000,
      user: account.user,
    }
    // Only on the first load of the context: a reload keeps what the page itself stored.
    await context.addInitScript((text) => {
      if (!sessionStorage.getItem('ks-seeded')) {
        sessionStorage.setItem('ks-seeded', '1')
        localStorage.setItem('ks.session', text)
      }
    }, JSON.stringify(session))
  }
  const shell = await installFakeShell(context, { accountOrigin: account.origin, ...options.shell })
  const page = await context.newPage()
  if (options.clock) {
    await page.clock.install()
    await page.clock.pauseAt(Date.now() + 1000)
  }
  const w: World = {
    page,
    context,
    api,
    account,
    local,
    shell,
    origin,
    async go(route) {
      await page.goto(`${origin}/#${route}`)
      // Some screens show their heading only after a read: wait for the screen itself.
      await page.waitForFunction(() => document.querySelector('#app main > *'))
    },
    route: () => new URL(page.url()).hash.replace(/^#/, ''),
  }
  return w
}

/** Waits until the route (URL fragment) is the given one. */
export async function routeIs(w: World, route: string): Promise<void> {
  await w.page.waitForURL((url) => url.hash === `#${route}`)
}
