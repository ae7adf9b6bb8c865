// The settings page: the download limit with its switch, chips and field, and
// the launcher's facts.
import { errorText, type Invoke } from '../bridge';
import { DOWNLOAD_LIMIT_MBPS, type AppInfo } from '../commands';
import { Store } from '../store';

export const QUICK_LIMITS = [10, 25, 50, 100, 250];
export const DEFAULT_LIMIT = 50;

export interface SettingsState {
  app: AppInfo | null;
  limit: number | null; // null until settings_get answers
  limitText: string;
  limitError: string | null;
}

const textOf = (limit: number) => (limit === 0 ? '' : String(limit));

// The field's text as a whole number of Mbps, or null when it names no usable
// limit. A number above the largest is still sent: the player reads the back
// end's own refusal.
export function parseLimit(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Math.round(Number(text));
  return Number.isFinite(n) && n >= DOWNLOAD_LIMIT_MBPS.min ? n : null;
}

export class SettingsPage extends Store<SettingsState> {
  constructor(private invoke: Invoke) {
    super({ app: null, limit: null, limitText: '', limitError: null });
  }

  // Nothing runs by itself here; the page's answers simply land in the state.
  dispose(): void {}

  async load(): Promise<void> {
    this.invoke('app_info')
      .then((app) => this.patch({ app }))
      .catch(() => undefined);
    try {
      const s = await this.invoke('settings_get');
      const limit = Number(s.download_limit_mbps) || 0;
      this.patch({ limit, limitText: textOf(limit) });
    } catch {
      this.patch({ limit: 0 });
    }
  }

  async apply(mbps: number): Promise<void> {
    this.patch({ limitError: null });
    try {
      const s = await this.invoke('settings_set_download_limit', { mbps });
      const limit = Number(s.download_limit_mbps) || 0;
      this.patch({ limit, limitText: textOf(limit) });
    } catch (e) {
      this.patch({ limitError: errorText(e) });
    }
  }

  switchTo(on: boolean): Promise<void> {
    if (!on) return this.apply(0);
    return this.apply(parseLimit(this.state.limitText) ?? DEFAULT_LIMIT);
  }

  chip(mbps: number): Promise<void> {
    return this.apply(mbps);
  }

  type(text: string): void {
    this.patch({ limitText: text });
  }

  // The field lost focus (Enter blurs it too).
  commit(): Promise<void> {
    const n = parseLimit(this.state.limitText);
    const applied = this.state.limit ?? 0;
    if (n === null) {
      this.patch({ limitText: textOf(applied) });
      return Promise.resolve();
    }
    if (n === applied) return Promise.resolve();
    return this.apply(n);
  }
}
