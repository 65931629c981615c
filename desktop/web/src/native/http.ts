// HTTP requests made by the shell (outside the page's own origin rules), within the shell's
// URL scope. Bodies travel as base64 text.

import { invoke } from './core'

export interface FetchInit {
  method?: string
  headers?: Record<string, string>
  body?: string
}

export interface ShellResponse {
  status: number
  statusText: string
  url: string
  headers: Headers
  text(): Promise<string>
  json(): Promise<unknown>
}

interface SendAnswer {
  status: number
  statusText: string
  url: string
  headers: [string, string][]
  rid: number
}

function toBase64(text: string): string {
  const bytes = new TextEncoder().encode(text)
  let binary = ''
  for (const byte of bytes) binary += String.fromCharCode(byte)
  return btoa(binary)
}

function fromBase64(encoded: string): string {
  const binary = atob(encoded)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return new TextDecoder().decode(bytes)
}

/** Sends a request through the shell and resolves once its status and headers arrive. */
export async function fetch(url: string, init: FetchInit = {}): Promise<ShellResponse> {
  const headers = Object.entries(init.headers ?? {})
  const body = init.body === undefined ? null : toBase64(init.body)
  const { rid } = await invoke<{ rid: number }>('http.fetch', {
    method: (init.method ?? 'GET').toUpperCase(),
    url,
    headers,
    body,
  })
  let sent: SendAnswer
  try {
    sent = await invoke<SendAnswer>('http.fetch_send', { rid })
  } catch (error) {
    await invoke<null>('http.fetch_cancel', { rid }).catch(() => undefined)
    throw error
  }
  let bodyText: Promise<string> | undefined
  const text = () => {
    bodyText ??= invoke<string>('http.fetch_read_body', { rid: sent.rid }).then(fromBase64)
    return bodyText
  }
  return {
    status: sent.status,
    statusText: sent.statusText,
    url: sent.url,
    headers: new Headers(sent.headers),
    text,
    json: async () => JSON.parse(await text()) as unknown,
  }
}
