// The back end as every model sees it: functions passed in, so tests can hand
// in their own and the page hands in the transport's. Both are typed on the
// commands and events of ./commands.
import type { ErrorCode } from './commands';

export type { Invoke, Listen } from './commands';

function field(e: unknown, key: 'code' | 'message'): unknown {
  if (e !== null && typeof e === 'object' && key in e) return (e as Record<string, unknown>)[key];
  return undefined;
}

// What the user reads for a failure: its message, or the failure as text (the
// bridge's own refusals such as "command X not found" are plain text).
export function errorText(e: unknown): string {
  if (e !== null && typeof e === 'object' && 'message' in e) return String(field(e, 'message'));
  return String(e);
}

// The code a failure carries, when it is a command failure (the back end's
// failures carry only the codes of ERROR_CODES).
export function errorCode(e: unknown): ErrorCode | undefined {
  if (e !== null && typeof e === 'object' && 'code' in e) return String(field(e, 'code')) as ErrorCode;
  return undefined;
}

// A call whose failure the interface deliberately does not handle.
export function ignore(p: Promise<unknown>): void {
  p.catch(() => undefined);
}

export function isSignOutCode(code: ErrorCode | 'unknown' | undefined): code is 'session_expired' | 'signed_out' {
  return code === 'session_expired' || code === 'signed_out';
}
