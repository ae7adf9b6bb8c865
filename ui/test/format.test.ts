import { describe, expect, it } from 'vitest';
import { format_age_rating, format_bytes, formatCountdown, formatTimeLeft, platformName, withoutScheme } from '../src/models/format';
import { avatarPicture, cardProgress, installingBar, updateBar } from '../src/models/bars';
import { isGuardedKey, type KeyPress } from '../src/models/guards';
import type { GamePhase } from '../src/commands';

describe('format_bytes', () => {
  it.each([
    [undefined, '—'],
    [null, '—'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1_572_864, '1.5 MB'],
    [1_073_741_824, '1.0 GB'],
    // Past TB the unit stops growing and the number does.
    [2 ** 50, '1024.0 TB'],
    [50 * 125_000, '6.0 MB'],
  ])('%s -> %s', (n, text) => expect(format_bytes(n)).toBe(text));
});

describe('format_age_rating', () => {
  it.each([
    ['all', 'All ages'],
    [18, '18+'],
    ['12', '12+'],
    [null, '—'],
    [undefined, '—'],
    ['', '—'],
    [0, '—'],
  ])('%s -> %s', (v, text) => expect(format_age_rating(v)).toBe(text));
});

it('names platforms and keeps unknown ones, strips only a leading web scheme', () => {
  expect(['windows', 'macos', 'linux', 'amiga'].map(platformName)).toEqual(['Windows', 'macOS', 'Linux', 'amiga']);
  expect(withoutScheme('https://orvane.example')).toBe('orvane.example');
  expect(withoutScheme('http://127.0.0.1:47800')).toBe('127.0.0.1:47800');
  expect(withoutScheme('ftp://x/https://y')).toBe('ftp://x/https://y');
});

it('counts down as minutes and two-digit seconds', () => {
  expect([600, 545, 59, 0, -3].map(formatCountdown)).toEqual(['10:00', '9:05', '0:59', '0:00', '0:00']);
});

it('shows the letter avatar for a missing picture or the service placeholder', () => {
  expect(avatarPicture('https://cdn.example/u/7.png')).toBe('https://cdn.example/u/7.png');
  expect(avatarPicture('https://cdn.example/avatars/none.png')).toBeNull();
  expect(avatarPicture(null)).toBeNull();
  expect(avatarPicture('')).toBeNull();
});

describe('progress bar of a running job', () => {
  const p = (phase: GamePhase, downloaded: number, total: number | null, rate = 0, unpacked?: number) => ({
    slug: 's',
    phase,
    downloaded,
    total,
    bytes_per_second: rate,
    ...(unpacked === undefined ? {} : { unpacked }),
  });
  it.each([
    ['no event yet', null, { label: 'Connecting…', percent: null }],
    ['checking without total', p('checking', 0, null), { label: 'Checking files', percent: null, text: 'Comparing with the latest version' }],
    [
      'checking with total',
      p('checking', 536_870_912, 1_073_741_824),
      { label: 'Checking files', percent: 50, text: '512.0 MB of 1.0 GB read' },
    ],
    // How far, how long still at the measured speed, then the figures on a line of their own.
    [
      'downloading',
      p('downloading', 1024, 4096, 512),
      { label: 'Downloading', percent: 25, percentText: '25%', text: '6 s left', sub: '1.0 KB of 4.0 KB · 512 B/s' },
    ],
    ['downloading before a speed is known', p('downloading', 1024, 4096), { percentText: '25%', text: '', sub: '1.0 KB of 4.0 KB' }],
    // A build without a published size: the honest sliding bar, no percentage, no time.
    [
      'downloading without a size',
      p('downloading', 1024, null, 512),
      { percent: null, percentText: undefined, text: '1.0 KB · 512 B/s', sub: undefined },
    ],
    // What is unpacked already is drawn inside the downloaded part, never past it.
    ['unpacking while it downloads', p('downloading', 2048, 4096, 0, 1024), { percent: 50, inner: 25 }],
    ['unpacked counts no further than downloaded', p('downloading', 2048, 4096, 0, 4096), { percent: 50, inner: 50 }],
    ['no unpacking reported', p('downloading', 2048, 4096), { inner: undefined }],
    ['nothing unpacked yet', p('downloading', 2048, 4096, 0, 0), { inner: undefined }],
    ['paused is muted', p('paused', 1024, 4096), { label: 'Paused', percent: 25, muted: true, text: '1.0 KB of 4.0 KB', inner: undefined }],
    ['paused keeps what is unpacked inside', p('paused', 2048, 4096, 0, 1024), { percent: 50, muted: true, inner: 25 }],
    // After a full install's download the bar slides, as it does in these
    // phases, and the unpack goes on inside it.
    [
      'verifying a full install',
      p('verifying', 4096, 4096, 0, 2048),
      { label: 'Verifying', percent: null, percentText: undefined, inner: 50, text: 'Almost done' },
    ],
    [
      'installing, the rest of the unpack',
      p('installing', 4096, 4096, 0, 3072),
      { label: 'Installing', percent: null, percentText: undefined, inner: 75, text: 'Almost done' },
    ],
    ['installing, the unpack after the download not begun', p('installing', 4096, 4096, 0, 0), { percent: null, inner: undefined }],
    // Without a word of an unpack (an update's files moved in) the bar slides
    // with nothing inside.
    ['verifying, nothing said of an unpack', p('verifying', 10, 10), { label: 'Verifying', percent: null, text: 'Almost done' }],
    ['installing, nothing said of an unpack', p('installing', 4096, 4096), { label: 'Installing', percent: null, text: 'Almost done', inner: undefined }],
    ['installing without a size', p('installing', 0, null, 0, 0), { percent: null, inner: undefined }],
    [
      'waiting for the game quotes the name apart, so its ends survive a long one',
      p('waiting_for_game', 0, null),
      {
        label: 'Update ready',
        percent: 100,
        percentText: undefined,
        text: 'Close Nebula to install it',
        quoted: { before: 'Close ', name: 'Nebula', after: ' to install it' },
      },
    ],
    ['overshoot is capped', p('downloading', 5000, 4096), { percent: 100 }],
  ])('%s', (_name, progress, expected) => {
    const view = installingBar(progress, 'Nebula') as unknown as Record<string, unknown>;
    for (const [key, value] of Object.entries(expected)) expect(view[key], key).toEqual(value);
  });

  // A full install's events in the order the back end sends them, on either
  // path: on the game page and on the card the fill never shrinks through the
  // download, the bar slides only once the download is done, and what is
  // unpacked inside it only grows, to the whole bar.
  const size = 4096;
  it.each([
    [
      'unpacking while the archive arrives',
      [
        p('downloading', 0, size, 0, 0),
        p('downloading', 1024, size, 512, 0),
        p('downloading', 2048, size, 512, 1000),
        p('paused', 2048, size, 0, 1500),
        p('downloading', 2048, size, 0, 1500),
        p('downloading', 4096, size, 512, 3000),
        p('verifying', 4096, size, 0, 3500),
        p('installing', 4096, size, 0, 3500),
        p('installing', 4096, size, 0, 4000),
        p('installing', 4096, size, 0, size),
      ],
    ],
    [
      'unpacking after the download',
      [
        p('downloading', 0, size),
        p('downloading', 3000, size, 512),
        p('downloading', 4096, size, 512),
        p('verifying', 4096, size, 0, 0),
        p('installing', 4096, size, 0, 0),
        p('installing', 4096, size, 0, 1200),
        p('installing', 4096, size, 0, 4000),
        p('installing', 4096, size, 0, size),
      ],
    ],
  ])('one bar for the whole install, %s', (_name, events) => {
    let last = { percent: 0, inner: 0 };
    for (const e of events) {
      const page = installingBar(e, 'Nebula');
      const card = cardProgress({ kind: 'installing', progress: e });
      const afterDownload = e.phase === 'verifying' || e.phase === 'installing';
      for (const view of [page, card]) {
        const where = `${e.phase} ${e.downloaded} ${e.unpacked}`;
        if (afterDownload) expect(view?.percent, where).toBeNull();
        else {
          expect(view?.percent, where).not.toBeNull();
          expect(view!.percent!).toBeGreaterThanOrEqual(last.percent);
          expect(view!.inner ?? 0).toBeLessThanOrEqual(view!.percent!);
        }
        expect(view!.inner ?? 0).toBeGreaterThanOrEqual(last.inner);
      }
      expect(card?.inner).toEqual(page.inner);
      last = { percent: page.percent ?? 100, inner: page.inner ?? 0 };
    }
    expect(last.inner).toEqual(100);
  });
});

it.each([
  [0.2, '1 s left'],
  [59.2, '60 s left'],
  [60, '1 min left'],
  [61, '2 min left'],
  [3599, '1 h left'],
  [3600, '1 h left'],
  [3601, '1 h 1 min left'],
  [5 * 3600 + 30 * 60, '5 h 30 min left'],
])('time left of %s s reads %s', (seconds, text) => expect(formatTimeLeft(seconds)).toBe(text));

describe('a library card\'s progress line', () => {
  const running = (progress: Parameters<typeof installingBar>[0]) => ({ kind: 'installing' as const, progress });
  it.each([
    ['downloading', running({ slug: 's', phase: 'downloading', downloaded: 1024, total: 4096, bytes_per_second: 32 }), { percent: 25, text: '25% · 2 min left' }],
    ['no speed yet', running({ slug: 's', phase: 'downloading', downloaded: 1024, total: 4096, bytes_per_second: 0 }), { percent: 25, text: '25%' }],
    ['no size published', running({ slug: 's', phase: 'downloading', downloaded: 1024, total: null, bytes_per_second: 9 }), { percent: null, text: '1.0 KB' }],
    ['paused job', running({ slug: 's', phase: 'paused', downloaded: 1024, total: 4096, bytes_per_second: 9 }), { percent: 25, text: '25%' }],
    ['starting', running(null), { percent: null, text: '' }],
    ['entries unpacked as it arrives', running({ slug: 's', phase: 'downloading', downloaded: 2048, total: 4096, bytes_per_second: 0, unpacked: 1024 }), { percent: 50, text: '50%', inner: 25 }],
    ['the rest of the unpack after the download', running({ slug: 's', phase: 'installing', downloaded: 4096, total: 4096, bytes_per_second: 0, unpacked: 3072 }), { percent: null, text: '', inner: 75 }],
    ['an update\'s files moved in', running({ slug: 's', phase: 'installing', downloaded: 4096, total: 4096, bytes_per_second: 0 }), { percent: null, text: '' }],
    ['pending download', { kind: 'paused' as const, pending: { version: '1.0', paused: true, downloaded: 3072, total: 4096 } }, { percent: 75, text: '75%' }],
  ])('%s', (_name, status, expected) => expect(cardProgress(status)).toEqual(expected));

  it('is absent for a game with nothing running', () => {
    expect(cardProgress({ kind: 'not_installed' })).toBeNull();
  });
});

it('fills the launcher update bar only while downloading with a known total', () => {
  expect(updateBar(null)).toMatchObject({ label: 'Connecting…', percent: null });
  expect(updateBar({ phase: 'downloading', downloaded: 512, total: 1024 })).toMatchObject({
    label: 'Downloading',
    percent: 50,
    text: '512 B of 1.0 KB',
  });
  expect(updateBar({ phase: 'downloading', downloaded: 5, total: 0 })).toMatchObject({ percent: null, text: '' });
  expect(updateBar({ phase: 'verifying', downloaded: 1024, total: 1024 })).toMatchObject({
    label: 'Checking the download',
    percent: null,
  });
  expect(updateBar({ phase: 'restarting', downloaded: 1024, total: 1024 }).label).toBe('Restarting Orvane');
});

describe('key guard', () => {
  const k = (key: string, mods: Partial<KeyPress> = {}, code = ''): KeyPress => ({
    key,
    code,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });
  it.each([
    ['F5', k('F5'), true],
    ['F12', k('F12'), true],
    ['BrowserBack', k('BrowserBack'), true],
    ['Control+R', k('r', { ctrlKey: true }), true],
    ['Meta+P', k('p', { metaKey: true }), true],
    ['Control+= (zoom in)', k('=', { ctrlKey: true }), true],
    ['Control+0', k('0', { ctrlKey: true }), true],
    ['Control+Shift+I (key I in capitals)', k('I', { ctrlKey: true, shiftKey: true }), true],
    ['Control+Shift+Delete', k('Delete', { ctrlKey: true, shiftKey: true }), true],
    ['Control+Alt+I by physical key', k('ˆ', { ctrlKey: true, altKey: true }, 'KeyI'), true],
    ['Alt+ArrowLeft', k('ArrowLeft', { altKey: true }), true],
    ['Control+C copies', k('c', { ctrlKey: true }), false],
    ['Control+V pastes', k('v', { ctrlKey: true }), false],
    ['Control+A selects', k('a', { ctrlKey: true }), false],
    ['Control+Shift+P is not a browser key', k('P', { ctrlKey: true, shiftKey: true }), false],
    ['Control+Alt+P', k('p', { ctrlKey: true, altKey: true }, 'KeyP'), false],
    ['plain r', k('r'), false],
    ['ArrowLeft alone', k('ArrowLeft'), false],
  ])('%s', (_name, press, swallowed) => expect(isGuardedKey(press)).toBe(swallowed));
});
