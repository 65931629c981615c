// The consents the frame checks on the account (the terms at start-up), through the API client.

import { apiClient } from '.'
import { ensureConsent } from '../app/consent'

/** True once the kind is granted on the account; asks the user when it is not. */
export function ensureAccountConsent(kind: string, platform: string | null = null): Promise<boolean> {
  return ensureConsent(apiClient, kind, platform)
}
