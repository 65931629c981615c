// Run with TZ=America/Lima (UTC-5): a day text read as UTC would show the day before.
import { describe, expect, it } from 'vitest'
import {
  alertKindLabels,
  daysText,
  eventTypeLabels,
  formatDateShort,
  formatDayLong,
  formatDayShort,
  labelOf,
  parseDay,
  relationLabel,
  xpReasonLabels,
} from '../../src/ui/format'
import { deviceTimeZone } from '../../src/features/onboarding/timezone'

it('runs west of UTC', () => {
  expect(new Date('2026-12-01T00:00:00Z').getTimezoneOffset()).toBe(300)
})

describe('day texts are never shifted by the time zone', () => {
  it.each([
    ['2026-12-01', 2026, 11, 1],
    ['2027-01-01', 2027, 0, 1],
    ['2028-02-29', 2028, 1, 29],
  ])('parseDay(%s)', (day, year, month, date) => {
    const parsed = parseDay(day)
    expect([parsed.getFullYear(), parsed.getMonth(), parsed.getDate(), parsed.getHours()]).toEqual([year, month, date, 0])
  })

  it.each([
    [formatDayShort, '2026-12-01', '1 dic'],
    [formatDayShort, '2027-01-01', '1 ene'],
    [formatDayLong, '2026-12-01', 'martes, 1 de diciembre'],
    [formatDayLong, '2027-01-01', 'viernes, 1 de enero'],
    [formatDayLong, '', ''],
    [formatDayLong, undefined, ''],
    [formatDayShort, null, ''],
  ])('%o(%s)', (fn, day, text) => {
    // The punctuation after a short month is the platform's own ("dic" or "dic.").
    expect(fn(day as string).replace(/\.$/, '')).toBe(text)
  })
})

describe('formatDateShort shows the instant in the device zone', () => {
  it.each([
    ['2026-12-01T04:59:00Z', '30 nov'],
    ['2026-12-01T05:00:00Z', '1 dic'],
    ['', ''],
  ])('%s', (stamp, text) => expect(formatDateShort(stamp).replace(/\.$/, '')).toBe(text))
})

describe('an unreadable date shows as the empty text, not as an error', () => {
  it.each([
    [formatDateShort, 'no-es-fecha'],
    [formatDateShort, '2026-13-45T99:00:00Z'],
    [formatDayShort, 'ayer'],
    [formatDayShort, '2026-xx-01'],
    [formatDayLong, 'ayer'],
    [formatDayLong, '--'],
    [formatDayLong, '2026-13-45'],
    [formatDayShort, '2026-02-30'],
  ])('%o(%s)', (fn, text) => expect(fn(text)).toBe(''))
})

it.each([
  [0, '0 días'],
  [1, '1 día'],
  [2, '2 días'],
  [21, '21 días'],
])('daysText(%i)', (n, text) => expect(daysText(n)).toBe(text))

describe('labels', () => {
  it.each([
    [eventTypeLabels, 'tamper_dns_changed', 'Se cambió el DNS'],
    [eventTypeLabels, 'blocked', 'blocked'],
    [xpReasonLabels, 'plan_terminado', 'Plan terminado'],
    [xpReasonLabels, 'nuevo', 'nuevo'],
    [alertKindLabels, 'sos', 'Pidió ayuda urgente'],
    [alertKindLabels, 'toString', 'toString'],
  ])('unknown codes show the code itself', (table, code, label) => expect(labelOf(table, code)).toBe(label))

  it.each([
    ['conyuge', 'Cónyuge'],
    ['vecino', ''],
    [null, ''],
    ['constructor', ''],
  ])('relation %s', (code, label) => expect(relationLabel(code)).toBe(label))
})

it.each([
  [() => 'Europe/Madrid', 'Europe/Madrid'],
  [() => undefined, 'America/Lima'],
  [() => '', 'America/Lima'],
])('deviceTimeZone', (resolve, zone) => expect(deviceTimeZone(resolve)).toBe(zone))
