// Error kinds shared by every remote call.

/**
 * The base of every error with a code the screens can act on: a failed call of the remote API
 * (ApiError), a failed sign-in (AuthError) and the interface's own (updates, pairing).
 */
export class CodedError extends Error {
  readonly code: string

  constructor(code: string, message: string) {
    super(message || code)
    this.name = 'CodedError'
    this.code = code
  }
}

/** A failed call of the remote API; status 0 when the server was unreachable or answered no JSON. */
export class ApiError extends CodedError {
  readonly status: number
  readonly data: unknown

  constructor(status: number, code: string, message: string, data: unknown = null) {
    super(code, message)
    this.name = 'ApiError'
    this.status = status
    this.data = data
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
