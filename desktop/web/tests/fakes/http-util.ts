// Small pieces the loopback fakes share: a logged request record, body reading, listening on
// port 0 of 127.0.0.1 and a gate that holds an answer until a test releases it.

import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'

export interface LoggedRequest {
  method: string
  /** Path with its query, as sent. */
  target: string
  path: string
  query: URLSearchParams
  /** Header names and values in the order they arrived. */
  headers: [string, string][]
  body: string
}

export function header(request: LoggedRequest, name: string): string | undefined {
  return request.headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1]
}

export function jsonBody(request: LoggedRequest): unknown {
  return request.body === '' ? undefined : JSON.parse(request.body)
}

export async function readRequest(req: IncomingMessage): Promise<LoggedRequest> {
  const chunks: Buffer[] = []
  for await (const chunk of req) chunks.push(chunk as Buffer)
  const target = req.url ?? '/'
  const url = new URL(target, 'http://fake')
  const headers: [string, string][] = []
  for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]])
  return {
    method: req.method ?? 'GET',
    target,
    path: url.pathname,
    query: url.searchParams,
    headers,
    body: Buffer.concat(chunks).toString('utf8'),
  }
}

/** Starts a server on 127.0.0.1 with a free port; answers its base URL and a close function. */
export async function listen(
  handle: (req: IncomingMessage, res: ServerResponse) => Promise<unknown>,
): Promise<{ server: Server; url: string; close: () => Promise<void> }> {
  const server = createServer((req, res) => {
    handle(req, res).catch((error) => {
      if (!res.headersSent) res.writeHead(500, { 'Content-Type': 'text/plain' })
      res.end(String(error))
    })
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address() as AddressInfo
  return {
    server,
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections()
        server.close(() => resolve())
      }),
  }
}

/** An answer held back until `open` is called (a slow server without timing). */
export function gate(): { wait: Promise<void>; open: () => void } {
  let open!: () => void
  const wait = new Promise<void>((resolve) => (open = resolve))
  return { wait, open }
}

/** Resolves when the log holds a request the predicate accepts (checked as requests arrive). */
export function waiter(log: LoggedRequest[]) {
  const pending: { test: (r: LoggedRequest) => boolean; resolve: (r: LoggedRequest) => void }[] = []
  return {
    push(request: LoggedRequest) {
      log.push(request)
      for (const p of [...pending]) {
        if (p.test(request)) {
          pending.splice(pending.indexOf(p), 1)
          p.resolve(request)
        }
      }
    },
    waitFor(test: (r: LoggedRequest) => boolean): Promise<LoggedRequest> {
      const found = log.find(test)
      if (found) return Promise.resolve(found)
      return new Promise((resolve) => pending.push({ test, resolve }))
    },
  }
}
