// Documentation screenshots from chromium at the window's size (440 by 860), written only when
// KS_SCREENSHOT_DIR names a folder.
import { join } from 'node:path'
import { describe, it } from 'vitest'
import { routeIs, world } from './harness'

const folder = process.env.KS_SCREENSHOT_DIR

describe.skipIf(!folder)('screenshots', () => {
  it('sign-in screen', async () => {
    const w = await world()
    await w.go('/bienvenida')
    await w.page.getByRole('button', { name: 'Entrar con Korin ID' }).waitFor()
    await w.page.screenshot({ path: join(folder!, 'login-chromium.png') })
  })

  it('onboarding screen', async () => {
    const w = await world({ signedIn: true, api: { profile: { id: 1, alias: null, gender: null, onboarded: false } } })
    await w.go('/inicio')
    await routeIs(w, '/primeros-pasos')
    await w.page.getByRole('button', { name: 'Comenzar' }).waitFor()
    await w.page.screenshot({ path: join(folder!, 'onboarding-chromium.png') })
  })
})
