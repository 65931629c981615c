// Ending a session in this run: the stored sign-in, the account's data in memory and the
// consents read for it all go, so a second account starts clean.

import { authClient } from '../auth'
import { appState } from './state'
import { resetConsentCache } from './consent'

/** Signs out (the stored records first) and forgets the account's data of this run. */
export async function signOut(): Promise<void> {
  await authClient.logout()
  appState.user = null
  appState.profile = null
  appState.policy = null
  appState.status = null
  resetConsentCache()
}
