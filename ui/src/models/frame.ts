// The main frame: which page is shown, and the one toast with its hide timer.
import type { Clock, TimerId } from '../clock';
import { Store } from '../store';

export const TOAST_MS = 4200;

export type Page = { name: 'library' } | { name: 'settings' } | { name: 'game'; slug: string };

export interface FrameState {
  page: Page;
  toast: string | null;
  // Bumped on every navigation, so a page can tell "opened anew" from a re-render.
  visit: number;
}

export class Frame extends Store<FrameState> {
  private hideTimer: TimerId | null = null;

  constructor(private clock: Clock) {
    super({ page: { name: 'library' }, toast: null, visit: 0 });
  }

  go(page: Page): void {
    this.patch({ page, visit: this.state.visit + 1 });
  }

  showToast(text: string): void {
    if (this.hideTimer !== null) this.clock.clearTimeout(this.hideTimer);
    this.patch({ toast: text });
    this.hideTimer = this.clock.setTimeout(() => this.hideToast(), TOAST_MS);
  }

  hideToast(): void {
    if (this.hideTimer !== null) this.clock.clearTimeout(this.hideTimer);
    this.hideTimer = null;
    if (this.state.toast !== null) this.patch({ toast: null });
  }

  dispose(): void {
    if (this.hideTimer !== null) this.clock.clearTimeout(this.hideTimer);
    this.hideTimer = null;
  }
}
