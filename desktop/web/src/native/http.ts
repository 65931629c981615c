// HTTP requests made by the shell's HTTP facility (outside the page's own origin rules), within
// the facility's URL scope. A request is one call: the page names it with an id of its own,
// passes method, URL, headers and body, and gets the whole response, its body read to its end.
// Bodies cross as base64 text, encoded once on each side.

import { bufferedResponse, type HttpResponse } from '../remote/response'
import { invoke } from './core'

export interface FetchInit {
  method?: string
  headers?: Record<string, string>
  /** Text (sent as UTF-8) or bytes. */
  body?: string | Uint8Array
  /** Send no Origin header at all (by default the facility sends the page's origin). */
  omitOrigin?: boolean
  /** Cancels the request: the promise rejects with the signal's reason. */
  signal?: AbortSignal
}

/** The answer of the facility's "http.fetch". */
interface FetchAnswer {
  status: number
  statusText: string
  url: string
  headers: [string, string][]
  body: string
}

function toBase64(bytes: Uint8Array): string {
  let binary = ''
  // In slices: one call per byte would be slow, one call for the whole body can exceed the
  // engine's argument limit.
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  }
  return btoa(binary)
}

function fromBase64(encoded: string): Uint8Array {
  const binary = atob(encoded)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

// Ids are unique among this page's requests in flight. The shell may still finish requests of
// a page loaded before this one, so each page starts at a random point of a wide range.
let nextRid = Math.floor(Math.random() * 2 ** 40) + 1

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('La petición se canceló.', 'AbortError')
}

/** Sends a request through the shell and resolves with the whole response. */
export async function fetch(url: string, init: FetchInit = {}): Promise<HttpResponse> {
  const { signal } = init
  if (signal?.aborted) throw abortReason(signal)
  const rid = nextRid++
  const body =
    init.body === undefined ? null : toBase64(typeof init.body === 'string' ? new TextEncoder().encode(init.body) : init.body)
  const sent = invoke<FetchAnswer>('http.fetch', {
    rid,
    method: (init.method ?? 'GET').toUpperCase(),
    url,
    headers: Object.entries(init.headers ?? {}),
    body,
    omitOrigin: init.omitOrigin ?? false,
  })
  let answer: FetchAnswer
  if (!signal) {
    answer = await sent
  } else {
    let onAbort = () => undefined as void
    const aborted = new Promise<never>((_, reject) => {
      onAbort = () => {
        void invoke<null>('http.fetch_cancel', { rid }).catch(() => undefined)
        reject(abortReason(signal))
      }
      signal.addEventListener('abort', onAbort, { once: true })
    })
    try {
      answer = await Promise.race([sent, aborted])
    } finally {
      signal.removeEventListener('abort', onAbort)
    }
  }
  return bufferedResponse({
    status: answer.status,
    statusText: answer.statusText,
    url: answer.url,
    headers: answer.headers,
    body: fromBase64(answer.body),
  })
}
