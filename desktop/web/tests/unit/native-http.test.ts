// The page's side of the shell's HTTP facility, with a stand-in for the shell's bridge object:
// one call per request, bytes intact both ways, cancelling through an AbortSignal, and the
// sign-in's requests sent without an Origin.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { fetch as shellFetch } from '../../src/native/http'
import { accountFetch } from '../../src/auth/bridge'

interface Call {
  command: string
  args: Record<string, unknown>
}

let calls: Call[]
// The answer of the next "http.fetch" calls, by default a 200 with an empty body.
let answer: (args: Record<string, unknown>) => Promise<unknown>

const base64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64')
const bytesOf = (encoded: unknown) => new Uint8Array(Buffer.from(String(encoded), 'base64'))

beforeEach(() => {
  calls = []
  answer = async (args) => ({ status: 200, statusText: 'OK', url: args.url, headers: [], body: '' })
  window.__KORIN__ = {
    async invoke(command: string, args: Record<string, unknown> = {}) {
      calls.push({ command, args })
      if (command === 'http.fetch') return answer(args)
      if (command === 'http.fetch_cancel') return null
      throw new Error(`comando no permitido: ${command}`)
    },
    dispatch() {},
  }
})
afterEach(() => {
  delete window.__KORIN__
})

describe('native http', () => {
  it('makes one call per request and hands back the whole response', async () => {
    const every = new Uint8Array(512).map((_, i) => (i * 7) % 256)
    answer = async (args) => ({
      status: 201,
      statusText: 'Created',
      url: 'https://id.korinselden.app/final',
      headers: [['Content-Type', 'application/octet-stream'], ['X-Prueba', 'uno']],
      body: base64(bytesOf(args.body).reverse()),
    })
    const response = await shellFetch('https://id.korinselden.app/eco', {
      method: 'post',
      headers: { 'Content-Type': 'application/octet-stream' },
      body: every,
    })
    expect(calls).toHaveLength(1)
    const [{ command, args }] = calls
    expect(command).toBe('http.fetch')
    expect(args).toEqual({
      rid: expect.any(Number),
      method: 'POST',
      url: 'https://id.korinselden.app/eco',
      headers: [['Content-Type', 'application/octet-stream']],
      body: base64(every),
      omitOrigin: false,
    })
    expect(Number.isSafeInteger(args.rid) && Number(args.rid) > 0).toBe(true)
    expect([response.ok, response.status, response.statusText, response.url]).toEqual([
      true, 201, 'Created', 'https://id.korinselden.app/final',
    ])
    expect(response.headers.get('x-prueba')).toBe('uno')
    expect(await response.bytes()).toEqual(every.slice().reverse())
    expect(calls).toHaveLength(1) // reading the body crosses nothing
  })

  it('sends text as UTF-8 and reads the body as UTF-8 text and JSON, large bodies included', async () => {
    const text = 'ñandú «sí» 🙏 '.repeat(20_000)
    answer = async (args) => ({ status: 404, statusText: 'Not Found', url: args.url, headers: [], body: args.body })
    const response = await shellFetch('https://id.korinselden.app/eco', { method: 'PUT', body: text })
    expect(new TextDecoder().decode(bytesOf(calls[0].args.body))).toBe(text)
    expect(response.ok).toBe(false)
    expect(await response.text()).toBe(text)

    answer = async (args) => ({ status: 200, statusText: 'OK', url: args.url, headers: [], body: base64(new TextEncoder().encode('{"nombre":"José"}')) })
    const json = await shellFetch('https://id.korinselden.app/yo')
    expect(await json.json()).toEqual({ nombre: 'José' })
    expect(calls[1].args.body).toBeNull()
    expect(calls[1].args.method).toBe('GET')
  })

  it('gives each request in flight its own id', async () => {
    const pending: (() => void)[] = []
    answer = (args) => new Promise((resolve) => pending.push(() => resolve({ status: 200, statusText: 'OK', url: args.url, headers: [], body: '' })))
    const requests = [1, 2, 3].map((n) => shellFetch(`https://id.korinselden.app/${n}`))
    await expect.poll(() => calls.length).toBe(3)
    expect(new Set(calls.map((c) => c.args.rid)).size).toBe(3)
    pending.forEach((release) => release())
    await Promise.all(requests)
  })

  it('cancels through an AbortSignal: the shell is told the id and the caller gets the abort', async () => {
    let fail!: (error: Error) => void
    answer = () => new Promise((_, reject) => (fail = reject))
    const controller = new AbortController()
    const request = shellFetch('https://id.korinselden.app/lento', { signal: controller.signal })
    await expect.poll(() => calls.length).toBe(1)
    controller.abort()
    await expect(request).rejects.toMatchObject({ name: 'AbortError' })
    expect(calls.map((c) => c.command)).toEqual(['http.fetch', 'http.fetch_cancel'])
    expect(calls[1].args).toEqual({ rid: calls[0].args.rid })
    fail(new Error('petición cancelada')) // the shell's late answer goes nowhere

    // A signal already aborted sends nothing at all.
    calls = []
    await expect(shellFetch('https://id.korinselden.app/x', { signal: AbortSignal.abort() })).rejects.toMatchObject({
      name: 'AbortError',
    })
    expect(calls).toEqual([])

    // An answer that comes first wins, and a later abort changes nothing.
    answer = async (args) => ({ status: 200, statusText: 'OK', url: args.url, headers: [], body: '' })
    const later = new AbortController()
    expect((await shellFetch('https://id.korinselden.app/x', { signal: later.signal })).status).toBe(200)
    later.abort()
    expect(calls.map((c) => c.command)).toEqual(['http.fetch'])
  })

  it('passes the shell\'s error texts on', async () => {
    answer = async () => {
      throw new Error('la URL no está permitida por el alcance configurado: https://otro.example/')
    }
    await expect(shellFetch('https://otro.example/')).rejects.toThrow('alcance')
  })
})

describe('accountFetch on the desktop', () => {
  it('asks the shell for no Origin instead of sending a header of its own', async () => {
    answer = async (args) => ({ status: 400, statusText: 'Bad Request', url: args.url, headers: [], body: base64(new TextEncoder().encode('{"error":"invalid_grant"}')) })
    const response = await accountFetch('https://id.korinselden.app/oidc/token', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: 'grant_type=refresh_token',
    })
    expect(calls).toHaveLength(1)
    expect(calls[0].args.omitOrigin).toBe(true)
    expect(calls[0].args.headers).toEqual([['Content-Type', 'application/x-www-form-urlencoded']])
    expect([response.ok, response.status]).toEqual([false, 400])
    expect(await response.json()).toEqual({ error: 'invalid_grant' })
  })
})
