// The version gate: nothing behind it runs until the service says this launcher
// may. A new version found later lays the gate over the running interface.
import { errorText, type Invoke, type Listen } from '../bridge';
import type { OnFocus } from '../clock';
import type { UpdateProgress } from '../commands';
import { Store } from '../store';

export type { UpdateProgress } from '../commands';

export type GateView =
  | { kind: 'checking' }
  | { kind: 'allowed' }
  | { kind: 'connection_error' }
  | { kind: 'update'; version: string; canUpdate: boolean; running: boolean; error: string | null; manual: boolean };

export interface GateState {
  view: GateView;
  hasBeenAllowed: boolean;
  progress: UpdateProgress | null;
  // A check is on its way (the screens show it on "Try again").
  checking: boolean;
  // Failed checks in a row, and when the last one ended (local clock, ms):
  // a retry that fails again must look different from the first failure.
  failures: number;
  lastFailure: number | null;
}

export interface GateDeps {
  invoke: Invoke;
  listen: Listen;
  onFocus: OnFocus;
  now(): number;
}

export class VersionGate extends Store<GateState> {
  // Plain fields, checked and set before any await: a burst of focus events
  // starts one check, and at most one install ever runs.
  private checkRunning = false;
  private installRunning = false;
  private stops: Array<() => void> = [];

  constructor(private deps: GateDeps) {
    super({ view: { kind: 'checking' }, hasBeenAllowed: false, progress: null, checking: false, failures: 0, lastFailure: null });
  }

  start(): void {
    this.stops.push(this.deps.listen('update-progress', (p) => this.patch({ progress: p })));
    this.stops.push(this.deps.onFocus(() => void this.check()));
    void this.check();
  }

  dispose(): void {
    for (const stop of this.stops) stop();
    this.stops = [];
  }

  get running(): { check: boolean; install: boolean } {
    return { check: this.checkRunning, install: this.installRunning };
  }

  async check(): Promise<void> {
    if (this.checkRunning || this.installRunning) return;
    this.checkRunning = true;
    this.patch({ checking: true });
    let reached = true;
    try {
      const r = await this.deps.invoke('version_check');
      if (r && r.status === 'allowed') {
        this.patch({ view: { kind: 'allowed' }, hasBeenAllowed: true });
      } else if (r && r.status === 'update_required' && r.can_update === true) {
        void this.install(String(r.latest_version));
      } else if (r && r.status === 'update_required') {
        const version = String(r.latest_version);
        this.patch({ view: { kind: 'update', version, canUpdate: false, running: false, error: null, manual: true } });
      } else {
        reached = false;
      }
    } catch {
      reached = false;
    } finally {
      this.checkRunning = false;
    }
    if (reached) this.patch({ checking: false, failures: 0, lastFailure: null });
    else
      this.patch({
        checking: false,
        view: { kind: 'connection_error' },
        failures: this.state.failures + 1,
        lastFailure: this.deps.now(),
      });
  }

  async install(version: string): Promise<void> {
    if (this.installRunning) return;
    this.installRunning = true;
    this.patch({
      progress: null,
      view: { kind: 'update', version, canUpdate: true, running: true, error: null, manual: false },
    });
    try {
      await this.deps.invoke('update_install');
      // The launcher is ending to let the installer run; nothing more to do.
    } catch (e) {
      this.installRunning = false;
      this.patch({ view: { kind: 'update', version, canUpdate: true, running: false, error: errorText(e), manual: false } });
    }
  }
}
