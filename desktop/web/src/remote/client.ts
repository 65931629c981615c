// The remote user API client: every call carries the bearer ID token, shows the slow-server
// banner after a while, is repeated once with a fresh token after a 401, and turns a 428
// consent demand into a question to the user followed by one repeat.

import { ApiError, isCodedError } from './errors'
import { fromFetchResponse, type HttpTransport } from './response'

export interface TokenOptions {
  force?: boolean
}

/** The consent record that the server names in a 428 answer. */
export interface ConsentDemand {
  kind: string
  version: string
}

export interface CallOptions {
  body?: unknown
  unlockCode?: string | null
}

export interface ApiClientOptions {
  baseUrl: string
  getToken: (options?: TokenOptions) => Promise<string>
  fetchImpl?: HttpTransport
  onSlow?: (slow: boolean) => void
  slowAfterMs?: number
  onConsent?: (consent: ConsentDemand) => Promise<boolean>
}

export interface ApiClient {
  request<T = unknown>(method: string, path: string, options?: CallOptions): Promise<T>
  get<T = unknown>(path: string): Promise<T>
  post<T = unknown>(path: string, body?: unknown, options?: CallOptions): Promise<T>
  patch<T = unknown>(path: string, body?: unknown, options?: CallOptions): Promise<T>
  put<T = unknown>(path: string, body?: unknown, options?: CallOptions): Promise<T>
  del<T = unknown>(path: string, options?: CallOptions): Promise<T>
}

const offline = () => new ApiError(0, 'sin_conexion', 'No hay conexión con el servidor', null)

function textField(data: unknown, key: string): string | undefined {
  if (typeof data !== 'object' || data === null) return undefined
  const value = (data as Record<string, unknown>)[key]
  return typeof value === 'string' && value !== '' ? value : undefined
}

function consentOf(data: unknown): ConsentDemand | null {
  if (typeof data !== 'object' || data === null) return null
  const consent = (data as { consent?: unknown }).consent
  if (typeof consent !== 'object' || consent === null || Array.isArray(consent)) return null
  return consent as ConsentDemand
}

export function createApiClient(options: ApiClientOptions): ApiClient {
  const baseUrl = options.baseUrl
  const fetchImpl: HttpTransport = options.fetchImpl ?? (async (url, init) => fromFetchResponse(await fetch(url, init)))
  const onSlow = options.onSlow ?? (() => undefined)
  const slowAfterMs = options.slowAfterMs ?? 4000

  async function plain<T>(method: string, path: string, call: CallOptions): Promise<T> {
    const timer = setTimeout(() => onSlow(true), slowAfterMs)
    try {
      const send = async (force: boolean) => {
        const token = await options.getToken(force ? { force: true } : undefined)
        const headers: Record<string, string> = {
          Accept: 'application/json',
          Authorization: `Bearer ${token}`,
        }
        let body: string | undefined
        if (call.body !== undefined) {
          headers['Content-Type'] = 'application/json'
          body = JSON.stringify(call.body)
        }
        if (call.unlockCode) headers['X-Unlock-Code'] = call.unlockCode
        return fetchImpl(baseUrl + path, { method, headers, body })
      }
      let response = await send(false)
      if (response.status === 401) response = await send(true)
      if (response.status === 204) return null as T
      const text = await response.text()
      const data: unknown = text === '' ? null : JSON.parse(text)
      if (response.status < 200 || response.status > 299) {
        throw new ApiError(
          response.status,
          textField(data, 'error') ?? 'error',
          textField(data, 'message') ?? 'Algo salió mal',
          data,
        )
      }
      return data as T
    } catch (error) {
      // Sign-in failures keep their own codes so that the error handler can end the session.
      if (error instanceof ApiError || isCodedError(error)) throw error
      throw offline()
    } finally {
      clearTimeout(timer)
      onSlow(false)
    }
  }

  async function request<T>(method: string, path: string, call: CallOptions = {}): Promise<T> {
    try {
      return await plain<T>(method, path, call)
    } catch (error) {
      const consent = error instanceof ApiError && error.status === 428 ? consentOf(error.data) : null
      if (!consent || !options.onConsent) throw error
      const accepted = await options.onConsent(consent)
      if (!accepted) {
        throw new ApiError(
          428,
          'consentimiento_rechazado',
          'Sin tu consentimiento no se puede continuar',
          (error as ApiError).data,
        )
      }
      await plain('POST', '/v1/consents', {
        body: { kind: consent.kind, version: consent.version, granted: true },
      })
      return plain<T>(method, path, call)
    }
  }

  return {
    request,
    get: (path) => request('GET', path),
    post: (path, body, call = {}) => request('POST', path, { ...call, body }),
    patch: (path, body, call = {}) => request('PATCH', path, { ...call, body }),
    put: (path, body, call = {}) => request('PUT', path, { ...call, body }),
    del: (path, call = {}) => request('DELETE', path, { unlockCode: call.unlockCode }),
  }
}

/** Builds an API path from fixed segments and outside values; every value is URI-encoded. */
export function apiPath(strings: TemplateStringsArray, ...values: (string | number)[]): string {
  return strings.reduce(
    (path, part, i) => path + part + (i < values.length ? encodeURIComponent(String(values[i])) : ''),
    '',
  )
}
