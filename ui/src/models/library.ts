// The library: the catalogue, the installed games, the interrupted downloads and
// the live progress merged into one state per game; runs the game commands and
// starts pending updates and interrupted downloads by itself.
import { errorCode, errorText, isSignOutCode, type Invoke, type Listen } from '../bridge';
import type { Clock, TimerId } from '../clock';
import type { ErrorCode, Game, GameProgress, InstalledGame, InstallSize, PendingDownload } from '../commands';
import { Store } from '../store';
import { gamePhaseLabel } from './format';

export type { Build, Game, GameProgress, InstalledGame, InstallSize, PendingDownload } from '../commands';

export const REFRESH_MS = 900_000;

// A failed command: its code ("unknown" for the bridge's plain-text refusals) and the text the user reads.
export interface GameFailure {
  code: ErrorCode | 'unknown';
  message: string;
}

export interface LibraryState {
  games: Game[];
  installed: Record<string, InstalledGame>;
  // A key present means a job for that game runs in this interface; null until its first event.
  progress: Record<string, GameProgress | null>;
  pending: Record<string, PendingDownload>;
  loading: boolean;
  error: { code?: ErrorCode; message: string } | null;
  // The failure of each game's last install, while it stands: set when an
  // install fails, dropped when an install or a verification of the game starts.
  lastError: Record<string, GameFailure>;
  // slug → build version → game_install_size's answer, or null while it is
  // asked and after it failed. A version present is never asked again.
  installSizes: Record<string, Record<string, InstallSize | null>>;
}

export type GameStatus =
  | { kind: 'installing'; progress: GameProgress | null }
  | { kind: 'paused'; pending: PendingDownload }
  | { kind: 'update'; installed: InstalledGame }
  | { kind: 'ready'; installed: InstalledGame }
  | { kind: 'not_installed' }
  | { kind: 'unavailable' };

const has = (o: object, key: string) => Object.prototype.hasOwnProperty.call(o, key);

export function stateOf(s: LibraryState, game: Game): GameStatus {
  if (has(s.progress, game.slug)) return { kind: 'installing', progress: s.progress[game.slug] };
  if (has(s.pending, game.slug)) return { kind: 'paused', pending: s.pending[game.slug] };
  if (has(s.installed, game.slug)) {
    const installed = s.installed[game.slug];
    if (game.build && game.build.version !== installed.version) return { kind: 'update', installed };
    return { kind: 'ready', installed };
  }
  if (game.build) return { kind: 'not_installed' };
  return { kind: 'unavailable' };
}

export function installedOf(s: LibraryState, game: Game): InstalledGame | undefined {
  return has(s.installed, game.slug) ? s.installed[game.slug] : undefined;
}

// The failure of the game's last install as the player was told of it: none
// for a cancel or a sign-out, which the common failure rule does not show.
export function installErrorOf(s: LibraryState, game: Game): string | undefined {
  const failure = has(s.lastError, game.slug) ? s.lastError[game.slug] : undefined;
  if (!failure || failure.code === 'cancelled' || isSignOutCode(failure.code)) return undefined;
  return failure.message;
}

// The bytes the game's catalogue build takes once installed, when known.
export function diskSizeOf(s: LibraryState, game: Game): number | undefined {
  const version = game.build?.version;
  if (version === undefined || !has(s.installSizes, game.slug)) return undefined;
  const sizes = s.installSizes[game.slug];
  return has(sizes, version) ? (sizes[version]?.on_disk ?? undefined) : undefined;
}

export function activeDownloads(s: LibraryState): number {
  return Object.keys(s.progress).length;
}

// How far the running downloads are together, in whole percent rounded down,
// or null while none with a known size is downloading.
export function downloadPercent(s: LibraryState): number | null {
  let done = 0;
  let total = 0;
  for (const p of Object.values(s.progress)) {
    if (!p || p.phase !== 'downloading' || !p.total || p.total <= 0) continue;
    done += Math.min(p.downloaded ?? 0, p.total);
    total += p.total;
  }
  return total > 0 ? Math.floor((done / total) * 100) : null;
}

// The window's title: the running downloads' percentage before the name.
export function windowTitle(s: LibraryState): string {
  const percent = downloadPercent(s);
  return percent === null ? 'Orvane' : `${percent}% · Orvane`;
}

export function statusLabel(st: GameStatus): string {
  switch (st.kind) {
    case 'ready':
      return 'Installed';
    case 'update':
      return 'Update available';
    case 'installing':
      return st.progress ? gamePhaseLabel(st.progress.phase) : 'Starting…';
    case 'paused':
      return st.pending.paused ? 'Paused' : 'Download interrupted';
    case 'not_installed':
      return 'Not installed';
    case 'unavailable':
      return 'Coming soon';
  }
}

function asMap<T>(v: unknown): Record<string, T> {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, T>) : {};
}

function isByteCount(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v) && v >= 0;
}

function asInstallSize(v: unknown): InstallSize | null {
  if (v === null || typeof v !== 'object') return null;
  const { download, on_disk } = v as Record<string, unknown>;
  return isByteCount(download) && isByteCount(on_disk) ? { download, on_disk } : null;
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!has(map, key)) return map;
  const copy = { ...map };
  delete copy[key];
  return copy;
}

export interface LibraryDeps {
  invoke: Invoke;
  listen: Listen;
  clock: Clock;
  toast(text: string): void;
  // `code`: the failure that ended the session.
  signOut(code?: ErrorCode): void;
}

export class Library extends Store<LibraryState> {
  private autoStarted = new Set<string>();
  // The last automatic attempt of each game that failed: its build, its error
  // code and how many automatic attempts in a row ended that way. A failure is
  // started again by itself once (a dropped connection deserves it), never
  // twice: a build that cannot install would otherwise be retried on every
  // refresh for as long as the launcher runs.
  private autoFailures = new Map<string, { version: string; code: GameFailure['code']; times: number }>();
  // Resumes pressed on a download that was paused before the launcher last
  // closed: the back end brings such a job up paused again, so the press is
  // passed on once the job says it is waiting.
  private resumeWhenPaused = new Set<string>();
  private timer: TimerId | null = null;
  private unlisten: (() => void) | null = null;
  private disposed = false;

  constructor(private deps: LibraryDeps) {
    super({
      games: [],
      installed: {},
      progress: {},
      pending: {},
      loading: true,
      error: null,
      lastError: {},
      installSizes: {},
    });
  }

  start(): void {
    this.unlisten = this.deps.listen('game-progress', (p) => this.onProgress(p));
    void this.refresh();
    this.timer = this.deps.clock.setInterval(() => void this.refresh(), REFRESH_MS);
  }

  dispose(): void {
    this.disposed = true;
    this.unlisten?.();
    this.unlisten = null;
    if (this.timer !== null) this.deps.clock.clearInterval(this.timer);
    this.timer = null;
  }

  stateOf(game: Game): GameStatus {
    return stateOf(this.state, game);
  }

  installedOf(game: Game): InstalledGame | undefined {
    return installedOf(this.state, game);
  }

  installErrorOf(game: Game): string | undefined {
    return installErrorOf(this.state, game);
  }

  diskSizeOf(game: Game): number | undefined {
    return diskSizeOf(this.state, game);
  }

  get activeDownloads(): number {
    return activeDownloads(this.state);
  }

  game(slug: string): Game | undefined {
    return this.state.games.find((g) => g.slug === slug);
  }

  async refresh(): Promise<void> {
    this.patch({ loading: true });
    const [installed, pending] = await Promise.all([
      this.deps.invoke('games_installed').then(asMap<InstalledGame>, () => ({})),
      this.deps.invoke('downloads_pending').then(asMap<PendingDownload>, () => ({})),
    ]);
    this.patch({ installed, pending });
    try {
      const list = await this.deps.invoke('games_list');
      if (!Array.isArray(list)) throw new Error('Orvane sent an unexpected response. Please try again later.');
      this.patch({ games: list, error: null });
      this.startAutomaticWork(list);
    } catch (e) {
      const code = errorCode(e);
      if (isSignOutCode(code)) {
        this.patch({ loading: false });
        this.deps.signOut(code);
        return;
      }
      this.patch({ error: { code, message: errorText(e) } });
    }
    this.patch({ loading: false });
  }

  // Updates of installed games and downloads cut off by a crash or a closed
  // window start by themselves; a download the user paused stays paused.
  private startAutomaticWork(list: Game[]): void {
    for (const game of list) {
      const build = game.build;
      if (!build || this.autoStarted.has(game.slug)) continue;
      // A job already running here (the user pressed Install) is not started twice.
      if (has(this.state.progress, game.slug)) continue;
      const installed = installedOf(this.state, game);
      const pending = has(this.state.pending, game.slug) ? this.state.pending[game.slug] : undefined;
      const needsUpdate = installed !== undefined && installed.version !== build.version;
      const needsResume = pending !== undefined && pending.paused === false;
      if (!(needsUpdate || needsResume) || pending?.paused === true) continue;
      const failure = this.autoFailures.get(game.slug);
      if (failure && failure.version === build.version && failure.times >= 2) continue;
      this.autoStarted.add(game.slug);
      if (needsUpdate) this.deps.toast(`Updating ${game.name} to ${build.version}…`);
      void this.install(game.slug).finally(() => {
        this.autoStarted.delete(game.slug);
        this.noteAutomaticOutcome(game.slug, build.version);
      });
    }
  }

  private noteAutomaticOutcome(slug: string, version: string): void {
    const code = has(this.state.lastError, slug) ? this.state.lastError[slug].code : undefined;
    // Done, or stopped by the player: nothing to hold back.
    if (code === undefined || code === 'cancelled') {
      this.autoFailures.delete(slug);
      return;
    }
    const before = this.autoFailures.get(slug);
    const same = before !== undefined && before.version === version && before.code === code;
    this.autoFailures.set(slug, { version, code, times: same ? before.times + 1 : 1 });
  }

  async install(slug: string): Promise<void> {
    const s = this.state;
    this.patch({
      progress: { ...s.progress, [slug]: null },
      pending: without(s.pending, slug),
      lastError: without(s.lastError, slug),
    });
    try {
      const result = await this.deps.invoke('game_install', { slug });
      this.autoFailures.delete(slug);
      this.patch({ installed: { ...this.state.installed, [slug]: result } });
      this.deps.toast(`${this.nameOf(slug)} is ready to play.`);
    } catch (e) {
      const failure: GameFailure = { code: errorCode(e) ?? 'unknown', message: errorText(e) };
      this.patch({ lastError: { ...this.state.lastError, [slug]: failure } });
      this.failed(slug, e);
    }
    // The job is over: what the back end kept (a paused or interrupted download)
    // replaces the progress in the same update, so the card never flickers.
    let pending: Record<string, PendingDownload> | undefined;
    try {
      pending = asMap<PendingDownload>(await this.deps.invoke('downloads_pending'));
    } catch {
      pending = undefined;
    }
    this.patch({ progress: without(this.state.progress, slug), ...(pending ? { pending } : {}) });
  }

  pause(slug: string): void {
    // Its failure is not handled: the next progress event shows the truth.
    this.deps.invoke('game_pause', { slug }).catch(() => undefined);
  }

  resume(slug: string): Promise<void> {
    if (has(this.state.progress, slug)) {
      return this.deps.invoke('game_resume', { slug }).then(
        () => undefined,
        () => undefined,
      );
    }
    if (has(this.state.pending, slug) && this.state.pending[slug].paused) this.resumeWhenPaused.add(slug);
    return this.install(slug).finally(() => this.resumeWhenPaused.delete(slug));
  }

  async cancel(slug: string): Promise<void> {
    try {
      await this.deps.invoke('game_cancel', { slug });
    } catch {
      // Whatever the back end says, the user wants this download gone.
    }
    this.patch({ pending: without(this.state.pending, slug) });
  }

  async verify(slug: string): Promise<void> {
    this.patch({ progress: { ...this.state.progress, [slug]: null }, lastError: without(this.state.lastError, slug) });
    try {
      const r = await this.deps.invoke('game_verify', { slug });
      const name = this.nameOf(slug);
      this.deps.toast(
        r.repaired === 0
          ? `All ${r.checked} files of ${name} are OK.`
          : `${name}: ${r.repaired} of ${r.checked} files were repaired.`,
      );
      this.deps
        .invoke('games_installed')
        .then((installed) => this.patch({ installed: asMap<InstalledGame>(installed) }))
        .catch(() => undefined);
    } catch (e) {
      this.failed(slug, e);
    }
    this.patch({ progress: without(this.state.progress, slug) });
  }

  async uninstall(slug: string): Promise<void> {
    try {
      await this.deps.invoke('game_uninstall', { slug });
      this.patch({ installed: without(this.state.installed, slug) });
      this.deps.toast(`${this.nameOf(slug)} was uninstalled.`);
    } catch (e) {
      this.failed(slug, e);
    }
  }

  async launch(slug: string): Promise<void> {
    try {
      await this.deps.invoke('game_launch', { slug });
    } catch (e) {
      this.failed(slug, e);
    }
  }

  // Asks the back end once per build what the game will take on disk; the
  // screens call it whenever they offer Install. The question costs the server
  // a few requests, so neither an answer nor a failure is asked again while
  // the launcher runs, and a failure shows nothing.
  loadInstallSize(game: Game): void {
    const version = game.build?.version;
    if (version === undefined) return;
    const slug = game.slug;
    if (has(this.state.installSizes, slug) && has(this.state.installSizes[slug], version)) return;
    const keep = (size: InstallSize | null) => {
      const sizes = this.state.installSizes;
      this.patch({ installSizes: { ...sizes, [slug]: { ...sizes[slug], [version]: size } } });
    };
    keep(null);
    this.deps.invoke('game_install_size', { slug }).then(
      (answer) => keep(asInstallSize(answer)),
      () => undefined,
    );
  }

  openFolder(slug: string): void {
    this.deps.invoke('game_open_folder', { slug }).catch(() => undefined);
  }

  private onProgress(p: GameProgress): void {
    if (!p || typeof p.slug !== 'string' || !has(this.state.progress, p.slug)) return;
    if (p.phase === 'paused' && this.resumeWhenPaused.delete(p.slug)) {
      this.deps.invoke('game_resume', { slug: p.slug }).catch(() => undefined);
    }
    this.patch({ progress: { ...this.state.progress, [p.slug]: p } });
  }

  // A toast names the game it is about: several jobs may fail at once, and an
  // earlier toast about another game may just have been replaced.
  private failed(slug: string, e: unknown): void {
    const code = errorCode(e);
    if (isSignOutCode(code)) this.deps.signOut(code);
    else if (code !== 'cancelled') this.deps.toast(`${this.nameOf(slug)}: ${errorText(e)}`);
  }

  private nameOf(slug: string): string {
    return this.game(slug)?.name ?? slug;
  }

  protected patch(part: Partial<LibraryState>): void {
    if (!this.disposed) super.patch(part);
  }
}
