// Links of the application's scheme, with a stand-in for the shell's bridge object.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { listenAppLinks, listenLoginLinks } from '../../src/app/links'
import { appVersion, autoUpdate, checkForUpdate } from '../../src/app/update'

let startUrls: unknown
let updateAnswer: () => Promise<unknown>
let installs: number

beforeEach(() => {
  startUrls = null
  installs = 0
  updateAnswer = async () => null
  let nextId = 1
  window.__KORIN__ = {
    async invoke(command: string) {
      switch (command) {
        case 'deep_link.get_current': return startUrls
        case 'event.listen': return nextId++
        case 'event.unlisten': return null
        case 'app.version': return '0.7.0'
        case 'updater.check': return updateAnswer()
        case 'updater.download_and_install': installs++; throw new Error('firma no válida')
        default: throw new Error(`comando no permitido: ${command}`)
      }
    },
    dispatch(event: string, payload: unknown) {
      window.dispatchEvent(new CustomEvent('korin:event', { detail: { event, payload } }))
    },
  }
})
afterEach(() => {
  delete window.__KORIN__
})

const newUrls = (urls: unknown) => window.__KORIN__!.dispatch('deep-link://new-url', urls)

describe('start URLs and new URLs', () => {
  it('sends sign-in returns and other app links to their own handlers', async () => {
    startUrls = ['https://otro.example/', 'com.korinsw.selden:/panico', 'com.korinsw.selden:/oauth?code=1&state=s']
    const logins: string[] = []
    const links: string[] = []
    const stopLogin = await listenLoginLinks((u) => logins.push(u))
    const stopLinks = await listenAppLinks((u) => links.push(u))
    expect(logins).toEqual(['com.korinsw.selden:/oauth?code=1&state=s'])
    expect(links).toEqual(['com.korinsw.selden:/panico'])

    newUrls(['com.korinsw.selden:/oauth?code=2', 'com.korinsw.selden:/oauth?code=3'])
    newUrls(['com.korinsw.selden://panico'])
    newUrls('com.korinsw.selden:/oauth?code=4')
    expect(logins).toEqual(['com.korinsw.selden:/oauth?code=1&state=s', 'com.korinsw.selden:/oauth?code=2'])
    expect(links).toEqual(['com.korinsw.selden:/panico', 'com.korinsw.selden://panico'])

    await stopLogin()
    await stopLinks()
    newUrls(['com.korinsw.selden:/oauth?code=5', 'com.korinsw.selden:/panico'])
    expect(logins).toHaveLength(2)
    expect(links).toHaveLength(2)
  })

  it('outside the desktop nothing is listened to', async () => {
    delete window.__KORIN__
    const stop = await listenLoginLinks(() => {
      throw new Error('never')
    })
    await stop()
    expect(await appVersion()).toBeNull()
    expect(await checkForUpdate()).toBeNull()
  })
})

describe('updates', () => {
  it.each([
    ['current', async () => null, null, 0],
    ['failing check', async () => { throw new Error('feed caído') }, 'No se pudo buscar actualizaciones: feed caído', 0],
    ['failing install', async () => ({ version: '0.8.0', currentVersion: '0.7.0' }), 'No se pudo instalar la actualización: firma no válida', 1],
  ])('%s', async (_name, answer, outcome, installed) => {
    updateAnswer = answer
    const result = await autoUpdate().then((v) => v, (e: Error & { code?: string }) => (expect(e.code).toBe('actualizacion'), e.message))
    expect(result).toBe(outcome)
    expect(installs).toBe(installed)
  })
})
