// The first steps' calls: the terms consent and the profile that ends onboarding.

import { apiClient } from '../../remote'
import { ensureConsent } from '../../app/consent'

export interface OnboardingProfile {
  alias: string | null
  gender: 'm' | 'f' | null
  timezone: string
  onboarded: true
}

/** True once the terms are accepted (asking the user when the server does not hold them). */
export function ensureTerms(): Promise<boolean> {
  return ensureConsent(apiClient, 'terminos')
}

export function completeOnboarding(profile: OnboardingProfile): Promise<unknown> {
  return apiClient.patch('/v1/me', profile)
}
