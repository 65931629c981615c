// The interface's one response shape: an answer of the page's own fetch and one the shell has
// read to its end look the same to every caller.
import { describe, expect, it } from 'vitest'
import { bufferedResponse, fromFetchResponse, type HttpResponse } from '../../src/remote/response'

const utf8 = (text: string) => new TextEncoder().encode(text)

async function seen(response: HttpResponse, read: 'text' | 'json' | 'bytes') {
  const body = await response[read]().then(
    (value) => ({ value }),
    (error: Error) => ({ error: error.name }),
  )
  return {
    ok: response.ok,
    status: response.status,
    statusText: response.statusText,
    url: response.url,
    headers: [...response.headers],
    body,
  }
}

describe('one response shape', () => {
  const cases: { name: string; status: number; statusText: string; headers: [string, string][]; body: Uint8Array | null; read: 'text' | 'json' | 'bytes' }[] = [
    { name: 'JSON with accents', status: 200, statusText: 'OK', headers: [['Content-Type', 'application/json']], body: utf8('{"nombre":"José 🙏"}'), read: 'json' },
    { name: 'a refusal read as text', status: 409, statusText: 'Conflict', headers: [['X-Prueba', 'uno']], body: utf8('{"error":"ya_vinculado"}'), read: 'text' },
    { name: 'no body', status: 204, statusText: 'No Content', headers: [], body: null, read: 'text' },
    { name: 'a leading byte order mark', status: 200, statusText: 'OK', headers: [], body: utf8('\uFEFF{"a":1}'), read: 'json' },
    { name: 'HTML where JSON was expected', status: 502, statusText: 'Bad Gateway', headers: [], body: utf8('<html>'), read: 'json' },
    { name: 'raw bytes', status: 200, statusText: 'OK', headers: [], body: new Uint8Array(300).map((_, i) => (i * 13) % 256), read: 'bytes' },
  ]

  it.each(cases)('$name', async ({ status, statusText, headers, body, read }) => {
    const page = fromFetchResponse(new Response(body === null ? null : body.slice(), { status, statusText, headers }))
    const shell = bufferedResponse({ status, statusText, headers, body: body ?? undefined })
    const expected = await seen(shell, read)
    expect(await seen(page, read)).toEqual(expected)
    expect(expected.ok).toBe(status >= 200 && status <= 299)
  })

  it('takes a text body as UTF-8 and reads it again as often as asked', async () => {
    const response = bufferedResponse({ status: 200, body: 'ñandú' })
    expect(await response.bytes()).toEqual(utf8('ñandú'))
    expect(await response.text()).toBe('ñandú')
    expect(await response.text()).toBe('ñandú')
  })
})
