// The one shape of an HTTP request and its response in the interface. Every way the page reaches
// a server (the page's own fetch, the shell's HTTP facility) hands its callers this shape: the
// API client, the sign-in and the local protection service read nothing else.

/** A request as the interface's transports take it. */
export interface HttpRequest {
  method: string
  headers: Record<string, string>
  /** Sent as UTF-8. */
  body?: string
}

/** A response: its status line, final URL, headers and body. Read the body once. */
export interface HttpResponse {
  /** True for a 2xx status. */
  ok: boolean
  status: number
  statusText: string
  /** The final URL, after redirects. */
  url: string
  headers: Headers
  text(): Promise<string>
  /** The body parsed as JSON; rejects when it is not JSON. */
  json(): Promise<unknown>
  bytes(): Promise<Uint8Array>
}

/** A way to send a request: resolves with the response, rejects when no answer came. */
export type HttpTransport = (url: string, init: HttpRequest) => Promise<HttpResponse>

const isOk = (status: number) => status >= 200 && status <= 299

/** A response of the page's own fetch, in the interface's shape; its body is read when asked for. */
export function fromFetchResponse(response: Response): HttpResponse {
  return {
    ok: isOk(response.status),
    status: response.status,
    statusText: response.statusText,
    url: response.url,
    headers: response.headers,
    text: () => response.text(),
    json: () => response.json() as Promise<unknown>,
    // Through arrayBuffer(): not every engine the interface runs in has Response.bytes().
    bytes: async () => new Uint8Array(await response.arrayBuffer()),
  }
}

export interface BufferedAnswer {
  status: number
  statusText?: string
  url?: string
  headers?: HeadersInit
  /** Text (UTF-8) or bytes; none for an empty body. */
  body?: string | Uint8Array
}

/** A response whose body has already been read to its end (the shell's answers). */
export function bufferedResponse(answer: BufferedAnswer): HttpResponse {
  const bytes = typeof answer.body === 'string' ? new TextEncoder().encode(answer.body) : (answer.body ?? new Uint8Array())
  const text = async () => new TextDecoder().decode(bytes)
  return {
    ok: isOk(answer.status),
    status: answer.status,
    statusText: answer.statusText ?? '',
    url: answer.url ?? '',
    headers: new Headers(answer.headers),
    text,
    json: async () => JSON.parse(await text()) as unknown,
    bytes: async () => bytes,
  }
}
