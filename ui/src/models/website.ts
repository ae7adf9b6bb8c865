// The website the back end talks to, as the texts name it: the host of
// app_info's `website`, learnt at run time. Until it is known the texts speak
// of "the Orvane website" instead of naming a host.
import type { Invoke } from '../bridge';
import { Store } from '../store';

// The host as people type it: the port shows only when it is not the scheme's default.
export function hostOf(website: unknown): string | null {
  if (typeof website !== 'string') return null;
  try {
    const host = new URL(website).host;
    return host === '' ? null : host;
  } catch {
    return null;
  }
}

export class Website extends Store<{ host: string | null }> {
  private asked = false;

  constructor() {
    super({ host: null });
  }

  // Takes the `website` of an app_info answer.
  learn(website: unknown): void {
    const host = hostOf(website);
    if (host !== null && host !== this.state.host) this.set({ host });
  }

  // Asks app_info once, for the screens that may show before anyone else has.
  load(invoke: Invoke): void {
    if (this.asked || this.state.host !== null) return;
    this.asked = true;
    invoke('app_info').then(
      (info) => this.learn(info?.website),
      () => {
        this.asked = false;
      },
    );
  }
}
