// Device-link sign-in: a code shown here, confirmed in the browser, polled
// until the service answers. Every attempt has a generation; an answer that
// arrives after its attempt was superseded (cancel, expiry, a new start) is
// dropped, so a late poll can never revive or end the current attempt.
import { errorCode, errorText, ignore, type Invoke } from '../bridge';
import type { Clock, TimerId } from '../clock';
import type { LinkPoll, LinkStart, Profile } from '../commands';
import { Store } from '../store';

export const POLL_INTERVAL_MS = 2000;
export const COUNTDOWN_TICK_MS = 1000;
export const COPIED_MS = 1600;
export const EXPIRED_TEXT = 'Your sign-in code expired. Please start again.';

export type { LinkStart } from '../commands';

export type SignInState =
  | { kind: 'idle'; error?: string; copied: boolean }
  | { kind: 'starting'; copied: boolean }
  | { kind: 'waiting'; link: LinkStart; deadline: number; remaining: number; notice?: string; copied: boolean };

export interface SignInDeps {
  invoke: Invoke;
  clock: Clock;
  onApproved(profile: Profile): void;
  writeClipboard?(text: string): Promise<void>;
}

export class SignIn extends Store<SignInState> {
  private gen = 0;
  private pollTimer: TimerId | null = null;
  private tick: TimerId | null = null;
  private copiedTimer: TimerId | null = null;

  constructor(private deps: SignInDeps) {
    super({ kind: 'idle', copied: false });
  }

  get generation(): number {
    return this.gen;
  }

  async start(): Promise<void> {
    const gen = ++this.gen;
    this.leaveWaiting({ kind: 'starting', copied: false });
    let link: LinkStart;
    try {
      link = await this.deps.invoke('link_start');
    } catch (e) {
      if (gen === this.gen) this.leaveWaiting({ kind: 'idle', error: errorText(e), copied: false });
      return;
    }
    if (gen !== this.gen) return;
    const expiresIn = Math.max(0, Number(link.expires_in) || 0);
    const deadline = this.deps.clock.now() + expiresIn * 1000;
    this.set({ kind: 'waiting', link, deadline, remaining: Math.floor(expiresIn), copied: false });
    ignore(this.deps.invoke('link_open_browser', { userCode: link.user_code }));
    this.tick = this.deps.clock.setInterval(() => this.countdown(), COUNTDOWN_TICK_MS);
    this.schedulePoll(link.device_token);
  }

  cancel(): void {
    this.gen++;
    this.leaveWaiting({ kind: 'idle', copied: false });
  }

  openBrowserAgain(): Promise<unknown> {
    const s = this.state;
    if (s.kind !== 'waiting') return Promise.resolve();
    // A failure of this second call is left to the caller (not handled).
    return this.deps.invoke('link_open_browser', { userCode: s.link.user_code });
  }

  async copy(): Promise<void> {
    const s = this.state;
    if (s.kind !== 'waiting') return;
    try {
      await this.deps.writeClipboard?.(s.link.user_code);
    } catch {
      // The user can still read the code off the screen.
    }
    if (this.copiedTimer !== null) this.deps.clock.clearTimeout(this.copiedTimer);
    this.patchCopied(true);
    this.copiedTimer = this.deps.clock.setTimeout(() => {
      this.copiedTimer = null;
      this.patchCopied(false);
    }, COPIED_MS);
  }

  // The screen went away: nothing of this attempt may act any more.
  dispose(): void {
    this.gen++;
    this.stopTimers();
    if (this.copiedTimer !== null) this.deps.clock.clearTimeout(this.copiedTimer);
    this.copiedTimer = null;
  }

  private patchCopied(copied: boolean): void {
    this.set({ ...this.state, copied });
  }

  private stopTimers(): void {
    if (this.pollTimer !== null) this.deps.clock.clearTimeout(this.pollTimer);
    if (this.tick !== null) this.deps.clock.clearInterval(this.tick);
    this.pollTimer = null;
    this.tick = null;
  }

  private leaveWaiting(next: SignInState): void {
    this.stopTimers();
    this.set(next);
  }

  private countdown(): void {
    const s = this.state;
    if (s.kind !== 'waiting') return;
    const remaining = Math.max(0, Math.floor((s.deadline - this.deps.clock.now()) / 1000));
    if (remaining > 0) {
      if (remaining !== s.remaining) this.set({ ...s, remaining });
      return;
    }
    this.gen++;
    this.leaveWaiting({ kind: 'idle', error: EXPIRED_TEXT, copied: false });
  }

  // Polls never overlap: the next one is scheduled only once this one answered.
  private schedulePoll(deviceToken: string): void {
    const gen = this.gen;
    this.pollTimer = this.deps.clock.setTimeout(() => {
      this.pollTimer = null;
      if (gen === this.gen) void this.poll(gen, deviceToken);
    }, POLL_INTERVAL_MS);
  }

  private async poll(gen: number, deviceToken: string): Promise<void> {
    let answer: LinkPoll;
    try {
      answer = await this.deps.invoke('link_poll', { deviceToken });
    } catch (e) {
      if (gen !== this.gen) return;
      if (errorCode(e) === 'network') {
        this.schedulePoll(deviceToken);
        return;
      }
      this.gen++;
      this.leaveWaiting({ kind: 'idle', error: errorText(e), copied: false });
      return;
    }
    if (gen !== this.gen) return;
    const s = this.state;
    if (s.kind !== 'waiting' || s.link.device_token !== deviceToken) return;
    if (answer.status === 'approved') {
      this.gen++;
      this.stopTimers();
      this.deps.onApproved(answer.profile);
      return;
    }
    if (answer.status === 'legal_review') this.set({ ...s, notice: answer.message });
    this.schedulePoll(deviceToken);
  }
}
