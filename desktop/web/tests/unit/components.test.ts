import { beforeEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import HelpCard from '../../src/ui/HelpCard.vue'
import VerseBlock from '../../src/ui/VerseBlock.vue'

beforeEach(() => window.localStorage.clear())

describe('HelpCard', () => {
  it.each([
    [null, true],
    ['abierta', true],
    ['CERRADA', true],
    ['', true],
    ['cerrada', false],
  ])('stored %j starts open: %s', (stored, open) => {
    if (stored !== null) window.localStorage.setItem('ks-ayuda-inicio', stored)
    const card = mount(HelpCard, { props: { topic: 'inicio' } })
    expect(card.find('button').attributes('aria-expanded')).toBe(String(open))
    expect(card.findAll('li')).toHaveLength(open ? 4 : 0)
  })

  it('a tap flips and stores the state per topic', async () => {
    const card = mount(HelpCard, { props: { topic: 'progreso' } })
    await card.find('button').trigger('click')
    expect(window.localStorage.getItem('ks-ayuda-progreso')).toBe('cerrada')
    expect(card.text()).toContain('▼')
    await card.find('button').trigger('click')
    expect(window.localStorage.getItem('ks-ayuda-progreso')).toBe('abierta')
    expect(window.localStorage.getItem('ks-ayuda-inicio')).toBeNull()
  })

  it.each(['desconocido', 'constructor'])('an unknown topic %s renders nothing', (topic) => {
    const card = mount(HelpCard, { props: { topic } })
    expect(card.html()).toBe('<!--v-if-->')
  })
})

it('VerseBlock names the translation and keeps markup as text', () => {
  const verse = mount(VerseBlock, { props: { text: '<b>Lámpara</b> es a mis pies', reference: 'Salmos 119:105' } })
  expect(verse.find('p').text()).toBe('«<b>Lámpara</b> es a mis pies»')
  expect(verse.find('b').exists()).toBe(false)
  expect(verse.find('cite').text()).toBe('Salmos 119:105 · RVR1909')
})
