// The device's IANA time zone as the web view resolves it.

/** The resolved zone, or "America/Lima" when the web view gives none. */
export function deviceTimeZone(resolve: () => string | undefined = () => Intl.DateTimeFormat().resolvedOptions().timeZone): string {
  try {
    return resolve() || 'America/Lima'
  } catch {
    return 'America/Lima'
  }
}
