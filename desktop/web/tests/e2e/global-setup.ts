// Builds the interface twice before the browser tests: the release build (checked for what it
// must and must not contain) and the "e2e" build that the pages load.

import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { TestProject } from 'vitest/node'

declare module 'vitest' {
  export interface ProvidedContext {
    e2eDist: string
    releaseDist: string
  }
}

export default function setup(project: TestProject) {
  const root = mkdtempSync(join(tmpdir(), 'ks-web-'))
  const build = (mode: string, out: string) =>
    execFileSync(process.execPath, ['node_modules/vite/bin/vite.js', 'build', '--mode', mode, '--logLevel', 'error'], {
      env: { ...process.env, KS_WEB_OUT_DIR: out },
      stdio: 'inherit',
    })
  build('e2e', join(root, 'e2e'))
  build('production', join(root, 'release'))
  project.provide('e2eDist', join(root, 'e2e'))
  project.provide('releaseDist', join(root, 'release'))
  return () => rmSync(root, { recursive: true, force: true })
}
