// The silent update: the shell reads the update feed, checks the package's signature and starts
// the installer; the interface only asks and reports failures with its own texts.

import { inShell } from '../native/core'
import { getVersion } from '../native/app'
import { check, type Update } from '../native/updater'
import { CodedError, messageOf } from '../remote/errors'

export type { Update }

/** The application's version, or null outside the desktop. */
export async function appVersion(): Promise<string | null> {
  return inShell() ? getVersion() : null
}

/** The newer release, or null when the application is current or outside the desktop. */
export async function checkForUpdate(): Promise<Update | null> {
  if (!inShell()) return null
  try {
    return await check()
  } catch (error) {
    throw new CodedError('actualizacion', `No se pudo buscar actualizaciones: ${messageOf(error)}`)
  }
}

/** Downloads and installs the release; on success the application ends and the installer runs. */
export async function installUpdate(update: Update): Promise<void> {
  try {
    await update.downloadAndInstall()
  } catch (error) {
    throw new CodedError('actualizacion', `No se pudo instalar la actualización: ${messageOf(error)}`)
  }
}

/** Installs a newer release when there is one; answers its version, or null. */
export async function autoUpdate(): Promise<string | null> {
  const update = await checkForUpdate()
  if (!update) return null
  await installUpdate(update)
  return update.version
}
