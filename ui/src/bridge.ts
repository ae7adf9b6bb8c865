// The back end as every model sees it: functions passed in, so tests can hand
// in their own and the page hands in the transport's.

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
export type Listen = <T = unknown>(event: string, handler: (payload: T) => void) => () => void;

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

// The code a failure carries, when it is a command failure.
export function errorCode(e: unknown): string | undefined {
  if (e !== null && typeof e === 'object' && 'code' in e) return String(field(e, 'code'));
  return undefined;
}

// A call whose failure the interface deliberately does not handle.
export function ignore(p: Promise<unknown>): void {
  p.catch(() => undefined);
}

export function isSignOutCode(code: string | undefined): boolean {
  return code === 'session_expired' || code === 'signed_out';
}
