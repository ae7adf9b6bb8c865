import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { systemClock } from '../src/clock';
import {
  activeDownloads,
  downloadPercent,
  Library,
  REFRESH_MS,
  stateOf,
  statusLabel,
  type Game,
  type LibraryState,
  windowTitle,
} from '../src/models/library';
import type { GamePhase } from '../src/commands';
import { FakeBackend, fail, flush } from './fake';

const game = (slug: string, version?: string, extra: Partial<Game> = {}): Game => ({
  slug,
  name: slug[0].toUpperCase() + slug.slice(1),
  tagline: null,
  description: null,
  cover_url: null,
  hero_url: null,
  page_url: null,
  age_rating: null,
  platforms: null,
  build: version ? { version, download_url: `/builds/${slug}-${version}.zip`, size: 1000, sha256: null, executable: 'game' } : null,
  ...extra,
});
const empty: LibraryState = {
  games: [],
  installed: {},
  progress: {},
  pending: {},
  loading: false,
  error: null,
  lastError: {},
  installSizes: {},
};
const progress = (slug: string, phase: GamePhase = 'downloading') => ({ slug, phase, downloaded: 1, total: 2, bytes_per_second: 0 });

describe('stateOf decides in order: running job, pending download, installed, build', () => {
  const g = game('nebula', '1.2');
  const installed = { nebula: { version: '1.1', executable: 'game', size_on_disk: 10 } };
  const pending = { nebula: { paused: true, downloaded: 5, total: 10 } };
  it.each([
    ['running job wins over everything', { installed, pending, progress: { nebula: null } }, 'installing', 'Starting…'],
    ['running job with an event', { progress: { nebula: progress('nebula', 'waiting_for_game') } }, 'installing', 'Update ready'],
    ['pending wins over installed', { installed, pending }, 'paused', 'Paused'],
    ['interrupted download', { pending: { nebula: { ...pending.nebula, paused: false } } }, 'paused', 'Download interrupted'],
    ['other version installed', { installed }, 'update', 'Update available'],
    ['same version installed', { installed: { nebula: { version: '1.2' } } }, 'ready', 'Installed'],
    ['not installed', {}, 'not_installed', 'Not installed'],
  ])('%s', (_name, part, kind, label) => {
    const st = stateOf({ ...empty, ...part } as LibraryState, g);
    expect(st.kind).toBe(kind);
    expect(statusLabel(st)).toBe(label);
  });

  it('an installed game whose build vanished is ready; no build and not installed is unavailable', () => {
    expect(stateOf({ ...empty, installed }, game('nebula')).kind).toBe('ready');
    const st = stateOf(empty, game('nebula'));
    expect([st.kind, statusLabel(st)]).toEqual(['unavailable', 'Coming soon']);
  });
});

describe('the window title shows how far the running downloads are together', () => {
  const dl = (slug: string, downloaded: number, total: number | null, phase: GamePhase = 'downloading') => ({
    slug,
    phase,
    downloaded,
    total,
    bytes_per_second: 1,
  });
  it.each([
    ['nothing running', {}, null, 'Orvane'],
    ['a job without an event yet', { a: null }, null, 'Orvane'],
    ['one download', { a: dl('a', 45, 100) }, 45, '45% · Orvane'],
    ['rounded down, so 100% means done', { a: dl('a', 999, 1000) }, 99, '99% · Orvane'],
    ['two downloads weigh by size', { a: dl('a', 100, 100), b: dl('b', 0, 300) }, 25, '25% · Orvane'],
    ['a size not published counts for nothing', { a: dl('a', 50, 100), b: dl('b', 10, null) }, 50, '50% · Orvane'],
    ['verifying or paused jobs are not downloading', { a: dl('a', 5, 10, 'verifying'), b: dl('b', 5, 10, 'paused') }, null, 'Orvane'],
  ])('%s', (_name, progress, percent, title) => {
    const s = { ...empty, progress } as LibraryState;
    expect(downloadPercent(s)).toBe(percent);
    expect(windowTitle(s)).toBe(title);
  });
});

let backend: FakeBackend;
let toasts: string[];
let signOuts: number;
let signOutCodes: (string | undefined)[];
let lib: Library;

beforeEach(() => {
  vi.useFakeTimers();
  backend = new FakeBackend();
  toasts = [];
  signOuts = 0;
  signOutCodes = [];
  backend.handlers.games_installed = () => ({});
  backend.handlers.downloads_pending = () => ({});
  backend.handlers.games_list = () => [];
  lib = new Library({
    invoke: backend.invoke,
    listen: backend.listen,
    clock: systemClock,
    toast: (t) => toasts.push(t),
    signOut: (code) => {
      signOuts++;
      signOutCodes.push(code);
    },
  });
});
afterEach(() => {
  lib.dispose();
  vi.useRealTimers();
});

describe('automatic work on refresh', () => {
  it('updates an installed game, resumes an interrupted download, leaves a paused one alone', async () => {
    backend.handlers.games_list = () => [
      game('nebula', '1.2'),
      game('drift', '2.0'),
      game('quarry', '3.0'),
      game('paused-update', '5.0'),
      game('ready', '1.0'),
    ];
    backend.handlers.games_installed = () => ({
      nebula: { version: '1.1' },
      'paused-update': { version: '4.0' },
      ready: { version: '1.0' },
    });
    backend.handlers.downloads_pending = () => ({
      drift: { paused: false, downloaded: 10, total: 100 },
      quarry: { paused: true, downloaded: 10, total: 100 },
      'paused-update': { paused: true, downloaded: 1, total: 9 },
    });
    lib.start();
    await flush();
    expect(backend.named('game_install').map((c) => c.args.slug)).toEqual(['nebula', 'drift']);
    expect(toasts).toEqual(['Updating Nebula to 1.2…']);
    expect(lib.activeDownloads).toBe(2);
    expect(lib.stateOf(game('quarry', '3.0')).kind).toBe('paused');
    expect(lib.state.loading).toBe(false);
  });

  it('does not start a running automatic install twice, and starts it again once it ended', async () => {
    backend.handlers.games_list = () => [game('nebula', '1.2')];
    backend.handlers.games_installed = () => ({ nebula: { version: '1.1' } });
    lib.start();
    await flush();
    await vi.advanceTimersByTimeAsync(REFRESH_MS);
    await lib.refresh();
    expect(backend.named('game_install').length).toBe(1);
    backend.last('game_install').reject({ code: 'network', message: 'Offline.' });
    await flush();
    expect(toasts).toEqual(['Updating Nebula to 1.2…', 'Nebula: Offline.']);
    await lib.refresh();
    expect(backend.named('game_install').length).toBe(2);
  });

  it('starts the same failure again by itself once, never twice; another failure or build starts afresh', async () => {
    backend.handlers.games_list = () => [game('nebula', '1.2')];
    backend.handlers.games_installed = () => ({ nebula: { version: '1.1' } });
    const damaged = { code: 'bad_build', message: 'This build is damaged on Orvane.' };
    lib.start();
    await flush();
    backend.last('game_install').reject(damaged);
    await flush();
    await lib.refresh();
    expect(backend.named('game_install').length).toBe(2);
    backend.last('game_install').reject(damaged);
    await flush();
    await lib.refresh();
    await lib.refresh();
    expect(backend.named('game_install').length).toBe(2);
    // A new build is worth a try of its own.
    backend.handlers.games_list = () => [game('nebula', '1.3')];
    await lib.refresh();
    expect(backend.named('game_install').length).toBe(3);
    // A different failure is not the same failure.
    backend.last('game_install').reject({ code: 'network', message: 'Offline.' });
    await flush();
    await lib.refresh();
    expect(backend.named('game_install').length).toBe(4);
  });

  it('does not start an update by itself while the user already runs its install', async () => {
    backend.handlers.games_list = () => [game('nebula', '1.2')];
    backend.handlers.games_installed = () => ({ nebula: { version: '1.2' } });
    lib.start();
    await flush();
    void lib.install('nebula');
    backend.handlers.games_list = () => [game('nebula', '1.3')];
    await lib.refresh();
    expect(backend.named('game_install').length).toBe(1);
  });
});

describe('install', () => {
  beforeEach(async () => {
    backend.handlers.games_list = () => [game('nebula', '1.2'), game('drift', '1.0')];
    lib.start();
    await flush();
  });

  it('shows Starting…, follows its own progress events only, and ends ready with a toast', async () => {
    const done = lib.install('nebula');
    expect(statusLabel(lib.stateOf(game('nebula', '1.2')))).toBe('Starting…');
    backend.emit('game-progress', progress('nebula'));
    backend.emit('game-progress', progress('drift'));
    expect(lib.state.progress).toEqual({ nebula: progress('nebula') });
    backend.last('game_install').resolve({ version: '1.2', size_on_disk: 4096 });
    await done;
    expect(lib.stateOf(game('nebula', '1.2')).kind).toBe('ready');
    expect(toasts).toEqual(['Nebula is ready to play.']);
    expect(lib.activeDownloads).toBe(0);
  });

  it.each([
    ['cancelled stays silent', { code: 'cancelled', message: 'Download cancelled.' }, [], 0],
    ['another failure is toasted with the name', { code: 'download_failed', message: 'The download failed (error 500).' }, ['Nebula: The download failed (error 500).'], 0],
    ['a plain-text bridge refusal is toasted with the name', 'command game_install not found', ['Nebula: command game_install not found'], 0],
    ['session_expired signs out', { code: 'session_expired', message: 'x' }, [], 1],
    ['signed_out signs out', { code: 'signed_out', message: 'x' }, [], 1],
  ])('failure: %s', async (_name, error, expectedToasts, expectedSignOuts) => {
    const done = lib.install('nebula');
    backend.last('game_install').reject(error);
    await done;
    expect(toasts).toEqual(expectedToasts);
    expect(signOuts).toBe(expectedSignOuts);
    // The session root hears why, to tell an expired session from a sign-out.
    if (expectedSignOuts) expect(signOutCodes).toEqual([(error as { code: string }).code]);
    expect(lib.stateOf(game('nebula', '1.2')).kind).toBe('not_installed');
  });

  it('shows a download the back end kept as paused once the job ends', async () => {
    const done = lib.install('nebula');
    backend.handlers.downloads_pending = () => ({ nebula: { paused: true, downloaded: 3, total: 9 } });
    backend.last('game_install').reject({ code: 'cancelled', message: 'Download cancelled.' });
    await done;
    expect(lib.stateOf(game('nebula', '1.2'))).toEqual({
      kind: 'paused',
      pending: { paused: true, downloaded: 3, total: 9 },
    });
  });

  it('resume of a download left from an earlier run installs again; of a running job asks the back end', async () => {
    backend.handlers.game_resume = () => null;
    void lib.resume('nebula');
    expect(backend.named('game_install').length).toBe(1);
    await lib.resume('nebula');
    expect(backend.named('game_resume').map((c) => c.args)).toEqual([{ slug: 'nebula' }]);
    expect(backend.named('game_install').length).toBe(1);
  });

  it('resume of a download paused before a restart resumes the job that comes up paused, once', async () => {
    backend.handlers.downloads_pending = () => ({ nebula: { paused: true, downloaded: 3, total: 9 } });
    backend.handlers.games_installed = () => ({});
    backend.handlers.games_list = () => [];
    backend.handlers.game_resume = () => null;
    await lib.refresh();
    void lib.resume('nebula');
    expect(backend.named('game_install').length).toBe(1);
    backend.emit('game-progress', progress('nebula', 'paused'));
    expect(backend.named('game_resume').map((c) => c.args)).toEqual([{ slug: 'nebula' }]);
    // A later pause by the user stays a pause.
    backend.emit('game-progress', progress('nebula', 'downloading'));
    backend.emit('game-progress', progress('nebula', 'paused'));
    expect(backend.named('game_resume').length).toBe(1);
  });

  it('cancel drops the pending entry even when the back end fails', async () => {
    backend.handlers.downloads_pending = () => ({ nebula: { paused: true, downloaded: 3, total: 9 } });
    await lib.refresh();
    backend.handlers.game_cancel = fail('io', 'disk');
    await lib.cancel('nebula');
    expect(lib.stateOf(game('nebula', '1.2')).kind).toBe('not_installed');
    expect(toasts).toEqual([]);
  });
});

describe('verify, uninstall', () => {
  beforeEach(async () => {
    backend.handlers.games_list = () => [game('nebula', '1.2')];
    backend.handlers.games_installed = () => ({ nebula: { version: '1.2', size_on_disk: 10 } });
    lib.start();
    await flush();
  });

  it.each([
    [{ checked: 120, repaired: 0 }, 'All 120 files of Nebula are OK.'],
    [{ checked: 120, repaired: 3 }, 'Nebula: 3 of 120 files were repaired.'],
  ])('verify %o toasts %s and reloads the installed games', async (answer, text) => {
    const done = lib.verify('nebula');
    expect(lib.activeDownloads).toBe(1);
    backend.last('game_verify').resolve(answer);
    await done;
    await flush();
    expect(toasts).toEqual([text]);
    expect(backend.named('games_installed').length).toBe(2);
    expect(lib.stateOf(game('nebula', '1.2')).kind).toBe('ready');
  });

  it('uninstall drops the entry and toasts; a refusal is toasted and keeps it', async () => {
    backend.handlers.game_uninstall = fail('game_running', 'Close the game before uninstalling it.');
    await lib.uninstall('nebula');
    expect(lib.stateOf(game('nebula', '1.2')).kind).toBe('ready');
    backend.handlers.game_uninstall = () => null;
    await lib.uninstall('nebula');
    expect(lib.stateOf(game('nebula', '1.2')).kind).toBe('not_installed');
    expect(toasts).toEqual(['Nebula: Close the game before uninstalling it.', 'Nebula was uninstalled.']);
  });
});

describe('refresh failures', () => {
  it('keeps the shown list on a later failure and records the error', async () => {
    backend.handlers.games_list = () => [game('nebula', '1.2')];
    lib.start();
    await flush();
    backend.handlers.games_list = fail('network', 'Offline.');
    backend.handlers.games_installed = () => Promise.reject('command games_installed not found');
    await lib.refresh();
    expect(lib.state.games.map((g) => g.slug)).toEqual(['nebula']);
    expect(lib.state.error).toEqual({ code: 'network', message: 'Offline.' });
    expect(lib.state.installed).toEqual({});
    expect(lib.state.loading).toBe(false);
  });

  it('signs out on session_expired from the catalogue', async () => {
    backend.handlers.games_list = fail('session_expired', 'Your session has expired. Please sign in again.');
    lib.start();
    await flush();
    expect(signOuts).toBe(1);
  });

  it('counts every running job, verifications included, for the badge', () => {
    expect(activeDownloads({ ...empty, progress: { a: null, b: progress('b'), c: progress('c', 'checking') } })).toBe(3);
    expect(activeDownloads(empty)).toBe(0);
  });
});

describe('what a game takes on disk, beside Install', () => {
  const nebula = game('nebula', '1.2');
  const GiB = 1024 ** 3;

  beforeEach(async () => {
    backend.handlers.games_list = () => [nebula, game('drift', '1.0'), game('harbor')];
    lib.start();
    await flush();
  });

  const asked = () => backend.named('game_install_size').map((c) => c.args.slug);

  it('asks once per game and build, keeps the answer, and asks again for a new build', async () => {
    lib.loadInstallSize(nebula);
    lib.loadInstallSize(nebula);
    expect(lib.diskSizeOf(nebula)).toBeUndefined();
    backend.last('game_install_size').resolve({ download: GiB, on_disk: 1.5 * GiB });
    await flush();
    expect(lib.diskSizeOf(nebula)).toBe(1.5 * GiB);
    // Shown again and again (every render, every page), and a refresh in between: still one question.
    lib.loadInstallSize(nebula);
    await lib.refresh();
    lib.loadInstallSize(nebula);
    lib.loadInstallSize(game('drift', '1.0'));
    lib.loadInstallSize(game('harbor'));
    expect(asked()).toEqual(['nebula', 'drift']);
    expect(backend.last('game_install_size').args).toEqual({ slug: 'drift' });

    // A new build is another size: nothing shows until its own answer comes.
    const next = game('nebula', '1.3');
    expect(lib.diskSizeOf(next)).toBeUndefined();
    lib.loadInstallSize(next);
    expect(asked()).toEqual(['nebula', 'drift', 'nebula']);
    backend.last('game_install_size').resolve({ download: GiB, on_disk: 2 * GiB });
    await flush();
    expect([lib.diskSizeOf(next), lib.diskSizeOf(nebula)]).toEqual([2 * GiB, 1.5 * GiB]);
  });

  it.each([
    ['no build on the server', fail('not_available', 'This game is not available yet.')],
    ['no ranges', fail('delta_unsupported', 'The download server cannot send parts of files.')],
    ['network', fail('network', "Can't reach Orvane.")],
    ['session expired', fail('session_expired', 'Your session has expired.')],
    ['plain-text refusal', () => Promise.reject('command game_install_size not found')],
    ['answer without on_disk', () => ({ download: 10 })],
    ['on_disk as text', () => ({ download: 10, on_disk: '10' })],
    ['negative on_disk', () => ({ download: 10, on_disk: -1 })],
    ['no answer', () => null],
  ])('a failure (%s) shows nothing, is told nowhere and is not asked again', async (_name, answer) => {
    backend.handlers.game_install_size = answer;
    lib.loadInstallSize(nebula);
    await flush();
    lib.loadInstallSize(nebula);
    await lib.refresh();
    lib.loadInstallSize(nebula);
    await flush();
    expect(lib.diskSizeOf(nebula)).toBeUndefined();
    expect(asked()).toEqual(['nebula']);
    expect(toasts).toEqual([]);
    expect(signOuts).toBe(0);
  });
});

describe('the failure of the last install stays on the game until it is tried again', () => {
  const nebula = game('nebula', '1.2');
  const drift = game('drift', '1.0');
  const noSpace = { code: 'no_space', message: 'Not enough disk space: 12.4 GB needed, 3.1 GB free.' };

  beforeEach(async () => {
    backend.handlers.games_list = () => [nebula, drift];
    backend.handlers.games_installed = () => ({ drift: { version: '1.0' } });
    lib.start();
    await flush();
  });

  it('keeps no_space on its game beside the toast, through a refresh, and drops it when the install starts again', async () => {
    backend.handlers.game_install = fail(noSpace.code, noSpace.message);
    await lib.install('nebula');
    expect(toasts).toEqual([`Nebula: ${noSpace.message}`]);
    expect(lib.installErrorOf(nebula)).toBe(noSpace.message);
    expect(lib.installErrorOf(drift)).toBeUndefined();
    await lib.refresh();
    expect(lib.installErrorOf(nebula)).toBe(noSpace.message);

    delete backend.handlers.game_install;
    const again = lib.install('nebula');
    expect(lib.installErrorOf(nebula)).toBeUndefined();
    backend.last('game_install').resolve({ version: '1.2' });
    await again;
    expect(lib.installErrorOf(nebula)).toBeUndefined();
    expect(lib.stateOf(nebula).kind).toBe('ready');
  });

  it('keeps each game its own failure; a verification of the game drops its own only', async () => {
    backend.handlers.game_install = ({ slug }) =>
      Promise.reject(slug === 'nebula' ? noSpace : { code: 'download_failed', message: 'The download failed (error 500).' });
    await lib.install('nebula');
    await lib.install('drift');
    expect([lib.installErrorOf(nebula), lib.installErrorOf(drift)]).toEqual([
      noSpace.message,
      'The download failed (error 500).',
    ]);
    const verifying = lib.verify('drift');
    expect(lib.installErrorOf(drift)).toBeUndefined();
    expect(lib.installErrorOf(nebula)).toBe(noSpace.message);
    // A verification that cannot repair for want of space is told, as any failure.
    backend.last('game_verify').reject({ ...noSpace, message: 'Not enough disk space: 1.0 GB needed, 0 B free.' });
    await verifying;
    expect(toasts.at(-1)).toBe('Drift: Not enough disk space: 1.0 GB needed, 0 B free.');
  });

  it.each([
    ['cancelled', { code: 'cancelled', message: 'Download cancelled.' }, undefined],
    ['session_expired', { code: 'session_expired', message: 'Your session has expired.' }, undefined],
    ['signed_out', { code: 'signed_out', message: 'Sign in first.' }, undefined],
    ['plain-text refusal', 'command game_install not found', 'command game_install not found'],
    ['network', { code: 'network', message: "Can't reach Orvane." }, "Can't reach Orvane."],
  ])('after a failure (%s) the game shows what the toast showed, which names it', async (_name, error, shown) => {
    backend.handlers.game_install = () => Promise.reject(error);
    await lib.install('nebula');
    expect(lib.installErrorOf(nebula)).toBe(shown);
    expect(toasts).toEqual(shown === undefined ? [] : [`Nebula: ${shown}`]);
  });

  it('an automatic update that fails for want of space shows it on the game too', async () => {
    backend.handlers.games_installed = () => ({ nebula: { version: '1.1' } });
    backend.handlers.game_install = fail(noSpace.code, noSpace.message);
    await lib.refresh();
    await flush();
    expect(toasts).toEqual(['Updating Nebula to 1.2…', `Nebula: ${noSpace.message}`]);
    expect(lib.installErrorOf(nebula)).toBe(noSpace.message);
  });
});
