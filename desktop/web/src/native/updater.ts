// The application updater: the shell fetches the release document, compares versions and, on
// request, downloads, verifies and starts the installer (the application then exits).

import { invoke } from './core'

export interface Update {
  version: string
  currentVersion: string
  date?: string
  body?: string
  downloadAndInstall(): Promise<void>
}

interface UpdateMetadata {
  version: string
  currentVersion: string
  date?: string | null
  body?: string | null
}

/** Resolves with the newer release, or null when this version is the latest. */
export async function check(): Promise<Update | null> {
  const found = await invoke<UpdateMetadata | null>('updater.check')
  if (!found) return null
  return {
    version: found.version,
    currentVersion: found.currentVersion,
    date: found.date ?? undefined,
    body: found.body ?? undefined,
    async downloadAndInstall() {
      await invoke<null>('updater.download_and_install')
    },
  }
}
