// Opens a web address with the user's default handler (the shell checks it against its scopes).

import { invoke } from './core'

export async function openUrl(url: string): Promise<void> {
  await invoke<null>('opener.open_url', { url })
}
