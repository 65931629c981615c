// Shell events: the page registers a listener natively (so the shell knows whom to tell) and
// keeps the handler here. The shell's `window.__KORIN__.dispatch(event, payload)` re-announces
// each event as a DOM event named "korin:event" with detail {event, payload}; this module hands
// it to the handlers registered for that event.

import { invoke, type EventHandler } from './core'

type Unlisten = () => Promise<void>

const handlers = new Map<string, Map<number, EventHandler<unknown>>>()

export const DOM_EVENT = 'korin:event'

function deliver(event: string, payload: unknown): void {
  const forEvent = handlers.get(event)
  if (!forEvent) return
  for (const handler of [...forEvent.values()]) {
    try {
      handler(payload)
    } catch (error) {
      console.error(error)
    }
  }
}

let attached = false

function attach(): void {
  if (attached || typeof window === 'undefined') return
  attached = true
  window.addEventListener(DOM_EVENT, (raw) => {
    const detail = (raw as CustomEvent<{ event: string; payload: unknown }>).detail
    if (detail && typeof detail.event === 'string') deliver(detail.event, detail.payload)
  })
}

/** Listens for a shell event; resolves with the function that stops listening. */
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  attach()
  const id = await invoke<number>('event.listen', { event })
  let forEvent = handlers.get(event)
  if (!forEvent) {
    forEvent = new Map()
    handlers.set(event, forEvent)
  }
  forEvent.set(id, handler as EventHandler<unknown>)
  let done = false
  return async () => {
    if (done) return
    done = true
    handlers.get(event)?.delete(id)
    await invoke<null>('event.unlisten', { event, id })
  }
}
