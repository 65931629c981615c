// Error kinds shared by every remote call.

/** A failed call of the remote API; status 0 when the server was unreachable or answered no JSON. */
export class ApiError extends Error {
  readonly status: number
  readonly code: string
  readonly data: unknown

  constructor(status: number, code: string, message: string, data: unknown = null) {
    super(message || code)
    this.name = 'ApiError'
    this.status = status
    this.code = code
    this.data = data
  }
}

/** An error of the interface's own with a code the screens can act on (updates, for one). */
export class CodedError extends Error {
  readonly code: string

  constructor(code: string, message: string) {
    super(message || code)
    this.name = 'CodedError'
    this.code = code
  }
}

/** True for errors that carry a text code and a text message (ApiError, AuthError, CodedError). */
export function isCodedError(error: unknown): error is Error & { code: string } {
  return (
    typeof error === 'object' &&
    error !== null &&
    typeof (error as { code?: unknown }).code === 'string' &&
    typeof (error as { message?: unknown }).message === 'string'
  )
}

/** The message of any thrown value: an error's message, else the value as text. */
export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message
  }
  return String(error)
}
