// The one sign-in client of the interface.

import { webConfig } from '../app/config'
import { createOidcClient, type KeyValueStorage } from './oidc'
import { accountFetch, loginRedirectUri, openExternal } from './bridge'

// The web view's local storage, which keeps the records across restarts of the application.
const storage: KeyValueStorage = {
  getItem: (key) => window.localStorage.getItem(key),
  setItem: (key, value) => window.localStorage.setItem(key, value),
  removeItem: (key) => window.localStorage.removeItem(key),
}

export const authClient = createOidcClient({
  issuer: webConfig.issuer,
  clientId: webConfig.clientId,
  scope: webConfig.scope,
  redirectUri: loginRedirectUri,
  storage,
  http: accountFetch,
  openUrl: openExternal,
})

export { AuthError } from './oidc'
export type { AuthSession, AuthUser } from './oidc'
export { accountFetch, detectPlatform, loginRedirectUri, openExternal } from './bridge'
