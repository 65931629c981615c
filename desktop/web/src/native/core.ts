// The command channel to the desktop shell.
//
// The shell injects one global object, `window.__KORIN__`, into the application's own pages
// only. Every call names a command and carries JSON arguments, and answers a promise that the
// shell settles (a refused command rejects with an error naming it). Shell events reach the page
// through `dispatch`, which hands the payload to every listener registered for that event.

export type EventHandler<T = unknown> = (payload: T) => void

export interface ShellChannel {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
  dispatch(event: string, payload: unknown): void
}

declare global {
  interface Window {
    __KORIN__?: ShellChannel
  }
}

/** True when the page runs inside the desktop shell. */
export function inShell(): boolean {
  return typeof window !== 'undefined' && window.__KORIN__ !== undefined
}

/** Calls a shell command; rejects outside the shell or when the shell refuses or fails it. */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const channel = window.__KORIN__
  if (!channel) throw new Error(`la aplicación no se ejecuta en el escritorio: ${command}`)
  return (await channel.invoke(command, args)) as T
}
