// Who is signed in. The root of everything behind the version gate: it decides
// between the splash, the sign-in screen and the main frame, and keeps the shown
// profile current while someone is signed in.
import type { Invoke } from '../bridge';
import type { Clock, OnFocus, TimerId } from '../clock';
import type { ErrorCode, Profile } from '../commands';
import { Store } from '../store';

export type { AppInfo, Profile } from '../commands';

export const REVALIDATE_MS = 300_000;

export type SessionState =
  | { kind: 'unknown' }
  // `expired`: the session ended on its own (the service no longer knows it),
  // not because the user signed out, and the sign-in screen says so.
  | { kind: 'signed_out'; expired?: boolean }
  | { kind: 'signed_in'; profile: Profile; signingOut: boolean };

export interface SessionDeps {
  invoke: Invoke;
  clock: Clock;
  onFocus: OnFocus;
  setPlatform(platform: string): void;
  // Hears app_info's website, for the texts that name it.
  setWebsite?(website: string): void;
}

function isProfile(v: unknown): v is Profile {
  return v !== null && typeof v === 'object' && typeof (v as Profile).username === 'string';
}

export class SessionRoot extends Store<SessionState> {
  private timer: TimerId | null = null;
  private unfocus: (() => void) | null = null;
  // Bumped whenever a sign-in ends, so an answer about an earlier one is dropped.
  private epoch = 0;

  constructor(private deps: SessionDeps) {
    super({ kind: 'unknown' });
  }

  start(): void {
    this.deps
      .invoke('app_info')
      .then((info) => {
        if (info && typeof info.platform === 'string') this.deps.setPlatform(info.platform);
        if (info && typeof info.website === 'string') this.deps.setWebsite?.(info.website);
      })
      .catch(() => undefined);
    this.deps
      .invoke('session_get')
      .then((p) => (isProfile(p) ? this.signedIn(p) : this.signedOutLocally()))
      .catch(() => this.signedOutLocally());
  }

  signedIn(profile: Profile): void {
    this.stopRevalidation();
    this.epoch++;
    this.set({ kind: 'signed_in', profile, signingOut: false });
    const epoch = this.epoch;
    const validate = () => this.validate(epoch);
    validate();
    this.unfocus = this.deps.onFocus(validate);
    this.timer = this.deps.clock.setInterval(validate, REVALIDATE_MS);
  }

  // The user asked, or the back end said the session is gone (`code`, the
  // failure's code: "session_expired" when it ended on its own): tell the back
  // end (its failure changes nothing), then show the sign-in screen.
  async signOut(code?: ErrorCode): Promise<void> {
    const s = this.state;
    if (s.kind !== 'signed_in' || s.signingOut) return;
    this.set({ ...s, signingOut: true });
    const epoch = this.epoch;
    try {
      await this.deps.invoke('sign_out');
    } catch {
      // Signed out locally all the same.
    }
    if (epoch === this.epoch) this.signedOutLocally(code === 'session_expired');
  }

  dispose(): void {
    this.stopRevalidation();
    this.epoch++;
  }

  private validate(epoch: number): void {
    this.deps
      .invoke('session_validate')
      .then((p) => {
        const s = this.state;
        if (epoch !== this.epoch || s.kind !== 'signed_in' || s.signingOut) return;
        if (p === null) this.signedOutLocally(true);
        else if (isProfile(p)) this.set({ ...s, profile: p });
      })
      .catch(() => undefined);
  }

  private signedOutLocally(expired = false): void {
    this.stopRevalidation();
    this.epoch++;
    this.set(expired ? { kind: 'signed_out', expired } : { kind: 'signed_out' });
  }

  private stopRevalidation(): void {
    if (this.timer !== null) this.deps.clock.clearInterval(this.timer);
    this.timer = null;
    this.unfocus?.();
    this.unfocus = null;
  }
}

