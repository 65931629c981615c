// Serves a built interface from a folder on loopback, the way the shell serves its embedded
// assets: unknown paths answer the entry page.

import { readFile } from 'node:fs/promises'
import { extname, join, normalize } from 'node:path'
import { listen } from './http-util'

const types: Record<string, string> = {
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.html': 'text/html',
  '.svg': 'image/svg+xml',
}

export async function serveFolder(root: string) {
  return listen(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '')
    let file = join(root, path)
    let body: Buffer
    try {
      body = await readFile(file)
    } catch {
      file = join(root, 'index.html')
      body = await readFile(file)
    }
    res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' })
    res.end(body)
  })
}
