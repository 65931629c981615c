// Build-time configuration of the web interface. Nothing here can be changed at run time in a
// release build: the hosts are constants, so no page, link or stored value can send the user's
// tokens anywhere else.

declare const __KS_E2E__: boolean

interface Hosts {
  apiUrl: string
  issuer: string
  localApiUrl: string
}

const releaseHosts: Hosts = {
  apiUrl: 'https://api.korinselden.app',
  issuer: 'https://id.korinselden.app/oidc',
  localApiUrl: 'http://127.0.0.1:47824',
}

/** Removes every run of trailing "/" so that paths can be appended with one "/". */
export function trimSlashes(url: string): string {
  return url.replace(/\/+$/, '')
}

// Browser tests build the interface in the "e2e" mode, where the page may name the loopback
// fakes before it loads. In every other build `__KS_E2E__` is the constant false and the bundler
// drops this branch, so the override does not exist in the shipped program.
function hosts(): Hosts {
  if (__KS_E2E__) {
    const override = (globalThis as { __KS_E2E_HOSTS__?: Partial<Hosts> }).__KS_E2E_HOSTS__
    if (override) return { ...releaseHosts, ...override }
  }
  return releaseHosts
}

const chosen = hosts()

export const webConfig = Object.freeze({
  apiUrl: trimSlashes(chosen.apiUrl),
  issuer: trimSlashes(chosen.issuer),
  clientId: 'korin-selden',
  nativeRedirect: 'com.korinsw.selden:/oauth',
  scope: 'openid email profile offline_access',
})

/** The protection service's local HTTP API on this PC (plain HTTP on loopback). */
export const localApiUrl = trimSlashes(chosen.localApiUrl)

/** The application's URL scheme with its ":" (links such as "com.korinsw.selden:/panico"). */
export const appSchemePrefix = 'com.korinsw.selden:'

/** The maker's web site (the terms and privacy pages) and the data-protection contact. */
export const makerSite = 'https://korinselden.app'
export const privacyContact = 'privacidad@korinselden.app'

/** The product's public pages and support lines. */
export const downloadPage = `${makerSite}/descargar`
export const productPage = `${makerSite}/producto`
export const makerSiteName = 'korinselden.app'
export const supportEmail = 'soporte@korinselden.app'
/** The support line's number in international form without "+", as click-to-chat addresses take it. */
export const supportChatNumber = '51900000000'
/** The messaging service's public click-to-chat endpoint. */
export const clickToChat = 'https://wa.me/'
