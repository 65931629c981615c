// The protection screen's calls: the account's policy, lock, devices, allowed sites and profile
// on the remote API, and this PC's protection on the local service's API. Pairing registers the
// device on the remote API, then hands it to the service; when the service does not take it, the
// registration is undone so no orphan device is left behind.

import { localApiUrl, webConfig } from '../../app/config'
import { apiClient, apiPath } from '../../remote'
import type { ApiClient } from '../../remote/client'
import { CodedError } from '../../remote/errors'
import { fromFetchResponse, type HttpResponse } from '../../remote/response'
import type { Policy, Profile, Schedule } from '../../remote/account'
import { deviceIdNumber, devicePlatform, type ProtectionStatus } from './model'

export type { Policy, Schedule }

export interface DeviceEntry {
  id: string | number
  name: string
  status: string
  platform: string
  lastHeartbeatAt: string | null
}

export interface AllowEntry {
  id: string | number
  domain: string
  status: string
}

/** One change of the policy per request. */
export type PolicyChange = { level: number } | { blockAds: boolean } | { schedules: Schedule[] } | { blockedApps: string[] }

/** The answer of a guarded change; null when the server answered 204. */
export type GuardedAnswer = { policy?: Policy } | null

export function getDevices(): Promise<{ devices?: DeviceEntry[] }> {
  return apiClient.get('/v1/devices')
}

export function getAllowlist(): Promise<{ entries?: AllowEntry[] }> {
  return apiClient.get('/v1/allowlist')
}

export function patchPolicy(change: PolicyChange, unlockCode: string | null): Promise<GuardedAnswer> {
  return apiClient.patch('/v1/policy', change, { unlockCode })
}

export function putPolicyLock(locked: boolean, unlockCode: string | null): Promise<GuardedAnswer> {
  return apiClient.put('/v1/policy/lock', { locked }, { unlockCode })
}

export function deleteDevice(id: string | number, unlockCode: string | null): Promise<unknown> {
  return apiClient.del(apiPath`/v1/devices/${id}`, { unlockCode })
}

export function requestSite(domain: string): Promise<{ entry?: AllowEntry } | null> {
  return apiClient.post('/v1/allowlist', { domain })
}

export function deleteSite(id: string | number): Promise<unknown> {
  return apiClient.del(apiPath`/v1/allowlist/${id}`)
}

export function patchProfile(change: { alias: string | null; gender: 'm' | 'f' | null }): Promise<{ profile?: Profile } | null> {
  return apiClient.patch('/v1/me', change)
}

export interface RegisteredDevice {
  id: string | number
  [field: string]: unknown
}

/** The body of POST /configure, keys in this order. */
export interface ConfigureBody {
  apiUrl: string
  deviceToken: string
  deviceId: number | null
}

/** A request to the local protection service, answered in the interface's one response shape. */
export type LocalFetch = (url: string, init?: RequestInit) => Promise<HttpResponse>

const pageFetch: LocalFetch = async (url, init) => fromFetchResponse(await fetch(url, init))

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/**
 * GET /status on the local API. Any answer that parses as JSON means the service runs; an answer
 * that is not an object or does not say it is configured counts as running and not linked. No
 * answer or an unreadable one means the service does not run.
 */
export async function readProtectionStatus(fetchImpl: LocalFetch = pageFetch): Promise<ProtectionStatus> {
  try {
    const response = await fetchImpl(`${localApiUrl}/status`, { cache: 'no-store' })
    const data: unknown = JSON.parse(await response.text())
    if (!isObject(data)) return { running: true, configured: false }
    return { running: true, ...data, configured: data.configured === true }
  } catch {
    return { running: false, configured: false }
  }
}

async function readJson(response: HttpResponse): Promise<Record<string, unknown>> {
  try {
    const data: unknown = JSON.parse(await response.text())
    return isObject(data) ? data : {}
  } catch {
    return {}
  }
}

const text = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined)

/**
 * Registers this PC on the account and hands its token to the protection service. Any failure
 * of the local step deletes the new device again (that delete's own failure is ignored) and
 * then propagates.
 */
export async function linkThisDevice(
  client: ApiClient,
  name: string,
  fetchImpl: LocalFetch = pageFetch,
): Promise<RegisteredDevice> {
  const answer = await client.post<{ device: RegisteredDevice; deviceToken: string }>('/v1/devices', {
    platform: devicePlatform() ?? 'windows',
    name,
  })
  const device = answer?.device
  const body: ConfigureBody = {
    apiUrl: webConfig.apiUrl,
    deviceToken: String(answer?.deviceToken ?? ''),
    deviceId: deviceIdNumber(device?.id),
  }
  try {
    const response = await fetchImpl(`${localApiUrl}/configure`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    })
    if (response.status < 200 || response.status > 299) {
      const refused = await readJson(response)
      const code = text(refused.error)
      throw new CodedError(
        code ?? '',
        text(refused.message) ??
          `El servicio de protección rechazó la vinculación (${code ?? response.status})`,
      )
    }
  } catch (error) {
    const id = device?.id
    if (typeof id === 'string' || typeof id === 'number') {
      await client.del(apiPath`/v1/devices/${id}`).catch(() => undefined)
    }
    throw error
  }
  return device
}

/** Pairs this PC with the signed-in account (see linkThisDevice). */
export function pairThisDevice(name: string): Promise<RegisteredDevice> {
  return linkThisDevice(apiClient, name)
}
