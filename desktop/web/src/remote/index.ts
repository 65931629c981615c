// The remote user API as the interface uses it: the one client instance (the signed-in user's
// token, the slow-server banner, the consent question) and what the features' server calls need.

import { webConfig } from '../app/config'
import { authClient } from '../auth'
import { appState } from '../app/state'
import { askConsent } from '../app/consent'
import { createApiClient } from './client'

export const apiClient = createApiClient({
  baseUrl: webConfig.apiUrl,
  getToken: (options) => authClient.idToken(options),
  onSlow: (slow) => {
    appState.waking = slow
  },
  onConsent: (consent) => askConsent(consent.kind),
})

export { ApiError, CodedError } from './errors'
export { apiPath } from './client'
