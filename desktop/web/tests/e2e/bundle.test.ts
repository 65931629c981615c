// What the release build that the desktop program embeds must and must not contain.
import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it, inject } from 'vitest'

const dist = inject('releaseDist')
const assets = readdirSync(join(dist, 'assets'))
const scripts = assets.filter((a) => a.endsWith('.js')).map((a) => readFileSync(join(dist, 'assets', a), 'utf8'))

describe('release build', () => {
  it('points at the release hosts and has no switch to point elsewhere', () => {
    const all = scripts.join('\n')
    expect(all).toContain('https://api.korinselden.app')
    expect(all).toContain('https://id.korinselden.app/oidc')
    expect(all).toContain('http://127.0.0.1:47824')
    expect(all).not.toContain('__KS_E2E_HOSTS__')
    expect(all).not.toMatch(/\b__ks\b/)
  })

  it('keeps one module per screen', () => {
    const views = ['Home', 'Progress', 'Restoration', 'Panic', 'Devotional', 'Plan', 'Allies', 'AllyPerson', 'Community', 'Moderation', 'Help', 'Settings', 'Login', 'Onboarding']
    for (const view of views) expect(assets.some((a) => new RegExp(`^${view}View-[\\w-]{8}\\.js$`).test(a)), view).toBe(true)
    expect(assets.filter((a) => /^index-[\w-]{8}\.(js|css)$/.test(a))).toHaveLength(2)
  })

  it('has the entry page the shell serves', () => {
    const html = readFileSync(join(dist, 'index.html'), 'utf8')
    expect(html).toContain('<html lang="es">')
    expect(html).toContain('viewport-fit=cover')
    expect(html).toContain('<meta name="theme-color" content="#1e3a8a"')
    expect(html).toContain('<title>Korin Selden</title>')
    expect(readdirSync(dist)).toContain('icon.svg')
  })
})
