// The rules behind the community, allies and plan screens. Run with TZ=America/Lima (UTC-5).
import { describe, expect, it } from 'vitest'
import { helpSentText, postMaxLength, postStatusLabel, reportSummary, validatePost } from '../../src/features/community/model'
import { acceptCodeReady, granted, shareChatUrl, shareText } from '../../src/features/allies/model'
import { localDay, planProgressLine, planState } from '../../src/features/devotional/model'
import type { PlanDetail } from '../../src/features/devotional/api'

const SHORT = 'Escribe al menos 10 caracteres'
const LONG = `Máximo ${postMaxLength} caracteres`
const SAFETY = 'Por tu seguridad no se publican correos, teléfonos, enlaces ni redes sociales'
const pad = (s: string) => `${s} oren por mí, por favor`

describe('validatePost', () => {
  it.each([
    ['nine characters and blanks', '  Oren hoy! \n ', SHORT],
    ['ten characters after trimming', ' Oren hoy!!\t', null],
    ['ten UTF-16 units (five astral signs)', '🙏🙏🙏🙏🙏', null],
    ['e-mail address', pad('escríbeme a juan.perez+x@mail-server.com'), SAFETY],
    ['e-mail in capitals', pad('JUAN@MAIL.COM'), SAFETY],
    ['https link', pad('mira HTTPS://ejemplo'), SAFETY],
    ['http link after a sign', pad('(http://x'), SAFETY],
    ['www address', pad('entra a www.ejemplo'), SAFETY],
    ['www inside a word', pad('awww.que lindo'), null],
    ['seven digits with spaces', pad('llámame 987 654 3'), SAFETY],
    ['seven digits with hyphens and brackets', pad('(01) 234-5-6'), SAFETY],
    ['international number', pad('+51 987-654-321'), SAFETY],
    ['six digits', pad('son 123 456 días'), null],
    ['digits broken by a letter', pad('1234 a 567'), null],
    ['handle after a blank', pad('sígueme @juan_p'), SAFETY],
    ['handle at the start', '@abc es mi cuenta, oren', SAFETY],
    ['handle of two characters', pad('hola @ab'), null],
    ['at sign inside a word', pad('hola@amigos de la iglesia'), null],
    ['1000 characters', 'a'.repeat(1000), null],
    ['1001 characters', 'a'.repeat(1001), LONG],
    ['long and with a link: length first', 'https://'.repeat(200), LONG],
  ])('%s', (_name, text, expected) => {
    expect(validatePost(text)).toBe(expected)
  })
})

describe('report summary', () => {
  it.each([
    [['spam', 'spam', 'otro'], 'Spam o publicidad (2), Otro motivo (1)'],
    [['otro', 'spam', 'otro', 'nuevo'], 'Otro motivo (2), Spam o publicidad (1), nuevo (1)'],
    [[], ''],
  ])('%j', (codes, expected) => {
    expect(reportSummary(codes)).toBe(expected)
  })

  it.each([
    ['visible', ''],
    ['en_revision', 'En revisión: solo tú la ves por ahora'],
    ['oculto', 'Un moderador la ocultó'],
    ['constructor', ''],
  ])('status pill of %s', (status, label) => {
    expect(postStatusLabel(status)).toBe(label)
  })

  it.each([
    [1, 'Se avisó a tu aliado'],
    [0, 'Se avisó a 0 aliados'],
    [3, 'Se avisó a 3 aliados'],
  ])('help request reached %i', (n, text) => {
    expect(helpSentText(n)).toBe(text)
  })
})

describe('allies', () => {
  it.each([
    ['ABCD234', false],
    ['ABCD23456', false],
    ['ABCD-2345', true],
    ['abcd2345', true],
    ['ABCD 234', false],
    ['ÁBCD2345', false],
  ])('acceptance code %s', (code, ready) => {
    expect(acceptCodeReady(code)).toBe(ready)
  })

  it('the share address carries the whole text, URL-encoded, without a phone number', () => {
    const text = shareText('K7QP-2M9X')
    expect(text).toBe(
      'Te elegí como aliado de rendición de cuentas en Korin Selden. Descarga la app desde https://korinselden.app/descargar, entra con Korin ID y escribe este código: K7QP-2M9X (vence en 7 días).',
    )
    const url = new URL(shareChatUrl('K7QP-2M9X'))
    expect(`${url.origin}${url.pathname}`).toBe('https://wa.me/')
    expect(url.searchParams.get('text')).toBe(text)
    expect(shareChatUrl('A&B=C')).toContain('A%26B%3DC')
  })

  it.each([
    [{ summary: true }, true],
    [{ summary: 'true' }, false],
    [{ summary: 1 }, false],
    [{}, false],
    [null, false],
  ])('permission %j', (permissions, expected) => {
    expect(granted({ permissions }, 'summary')).toBe(expected)
  })
})

describe('plans', () => {
  const days = Array.from({ length: 7 }, (_, i) => ({ day: i + 1, verse: 'v', ref: `Salmo ${i + 1}`, reflection: 'r', step: 's' }))
  const plan = (daysDone: number, lastDoneDay: string | null): PlanDetail => ({
    title: 't',
    description: 'd',
    days,
    progress: { status: 'activo', daysDone, lastDoneDay },
  })
  // 2026-12-13 00:30 in Lima is 05:30 UTC on the same date; 23:30 in Lima is the next UTC date.
  const justAfterMidnight = new Date('2026-12-13T05:30:00Z')
  const lateEvening = new Date('2026-12-13T04:30:00Z') // 23:30 on 12 December in Lima

  it('the local date comes from local parts, not from UTC', () => {
    expect(localDay(justAfterMidnight)).toBe('2026-12-13')
    expect(localDay(lateEvening)).toBe('2026-12-12')
    expect(localDay(new Date(2027, 0, 5))).toBe('2027-01-05')
  })

  it.each([
    ['yesterday', '2026-12-12', justAfterMidnight, false],
    ['today', '2026-12-13', justAfterMidnight, true],
    ['later than the device', '2026-12-14', justAfterMidnight, true],
    ['UTC date already tomorrow', '2026-12-12', lateEvening, true],
    ['never done', null, justAfterMidnight, false],
  ])('done today: %s', (_name, last, now, expected) => {
    expect(planState(plan(2, last), now).doneToday).toBe(expected)
  })

  it('the current day follows the days done, and is missing once all are done', () => {
    const state = planState(plan(2, '2026-12-12'), justAfterMidnight)
    expect([state.active, state.done, state.current?.day]).toEqual([true, 2, 3])
    expect(planState(plan(7, '2026-12-12'), justAfterMidnight).current).toBeNull()
    const fresh = planState({ ...plan(0, null), progress: null }, justAfterMidnight)
    expect([fresh.active, fresh.done, fresh.current?.day]).toEqual([false, 0, 1])
  })

  it.each([
    [null, ''],
    [{ status: 'activo', daysDone: 2 }, 'Día 2 de 21'],
    [{ status: 'completado', daysDone: 21 }, 'Completado'],
    [{ status: 'pausado', daysDone: 4 }, 'Dejado'],
  ])('plan list line for %j', (progress, line) => {
    expect(planProgressLine({ id: 1, title: 't', description: 'd', days: 21, progress })).toBe(line)
  })
})
