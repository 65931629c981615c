// This PC's protection as the local protection service reports it, and pairing the PC with the
// account: the device is registered on the remote API, then handed to the service. When the
// service does not take it, the registration is undone so no orphan device is left behind.

import { localApiUrl, webConfig } from '../../app/config'
import { apiPath, type ApiClient } from '../../remote/client'
import { CodedError } from '../../remote/errors'
import { detectPlatform } from '../../auth'

/** The service's status record (GET /status) with `running` added by the interface. */
export interface ProtectionStatus {
  running: boolean
  configured: boolean
  dnsOk?: boolean
  effectiveLevel?: number
  level?: number
  listVersion?: string | null
  listEntries?: number
  lastHeartbeatAt?: string | null
  [field: string]: unknown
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

export type LocalFetch = (url: string, init?: RequestInit) => Promise<Response>

const pageFetch: LocalFetch = (url, init) => fetch(url, init)

/** "windows" on the desktop; null elsewhere, where this PC's card is not shown. */
export function devicePlatform(): 'windows' | null {
  return detectPlatform() === 'desktop' ? 'windows' : null
}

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

/** A device id as the number the service stores; null when it is not a decimal integer. */
export function deviceIdNumber(id: unknown): number | null {
  if (typeof id === 'number') return Number.isSafeInteger(id) ? id : null
  if (typeof id === 'string' && /^\d+$/.test(id.trim())) {
    const n = Number(id.trim())
    return Number.isSafeInteger(n) ? n : null
  }
  return null
}

async function readJson(response: Response): Promise<Record<string, unknown>> {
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

/** Blocked apps as typed: split at every run of white space or commas, empty pieces dropped. */
export function splitBlockedApps(text: string): string[] {
  return text
    .split(/[\s,]+/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '')
}

const timeOfDay = new Intl.DateTimeFormat('es-PE', { hour: '2-digit', minute: '2-digit' })
const grouped = new Intl.NumberFormat('es-PE')

/** The time of the service's last report, or "pendiente" when there is none or it is unreadable. */
export function heartbeatText(timestamp: unknown): string {
  if (typeof timestamp !== 'string' || timestamp === '') return 'pendiente'
  const when = new Date(timestamp)
  return Number.isNaN(when.getTime()) ? 'pendiente' : timeOfDay.format(when)
}

/** "12,345 sitios" once a list is in force, else "descargando…". */
export function listsText(status: ProtectionStatus): string {
  if (!status.listVersion) return 'descargando…'
  const entries = typeof status.listEntries === 'number' ? status.listEntries : 0
  return `${grouped.format(entries)} sitios`
}

/** The level in force; the policy's level until the service has computed one. */
export function appliedLevel(status: ProtectionStatus): unknown {
  return status.effectiveLevel ? status.effectiveLevel : status.level
}
