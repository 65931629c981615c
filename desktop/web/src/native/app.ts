// The application's own identity as the shell reports it.

import { invoke } from './core'

/** The application version, for example "0.7.0". */
export function getVersion(): Promise<string> {
  return invoke<string>('app.version')
}
