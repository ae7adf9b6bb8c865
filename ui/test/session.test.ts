import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { systemClock } from '../src/clock';
import { REVALIDATE_MS, SessionRoot } from '../src/models/session';
import { FakeBackend, flush, focusSource } from './fake';

const mira = { account_id: 1, username: 'mira' };
let backend: FakeBackend;
let focus: ReturnType<typeof focusSource>;
let platforms: string[];
let root: SessionRoot;

beforeEach(() => {
  vi.useFakeTimers();
  backend = new FakeBackend();
  focus = focusSource();
  platforms = [];
  root = new SessionRoot({
    invoke: backend.invoke,
    clock: systemClock,
    onFocus: focus.onFocus,
    setPlatform: (p) => platforms.push(p),
  });
});
afterEach(() => {
  root.dispose();
  vi.useRealTimers();
});

it.each([
  ['a profile', () => mira, 'signed_in'],
  ['null', () => null, 'signed_out'],
  ['a failure', () => Promise.reject({ code: 'io', message: 'x' }), 'signed_out'],
])('session_get answering %s leads to %s; app_info failure is ignored', async (_n, answer, kind) => {
  backend.handlers.session_get = answer;
  backend.handlers.app_info = () => Promise.reject('command app_info not found');
  root.start();
  expect(root.state.kind).toBe('unknown');
  await flush();
  expect(root.state.kind).toBe(kind);
  expect(platforms).toEqual([]);
});

it('writes the platform and revalidates at once, on focus and every five minutes, until signed out', async () => {
  backend.handlers.app_info = () => ({ version: '1.0.9', platform: 'windows', website: 'x' });
  backend.handlers.session_get = () => mira;
  backend.handlers.session_validate = () => ({ ...mira, username: 'mira2' });
  root.start();
  await flush();
  expect(platforms).toEqual(['windows']);
  expect(backend.named('session_validate').length).toBe(1);
  expect(root.state).toMatchObject({ kind: 'signed_in', profile: { username: 'mira2' } });
  focus.focus();
  await vi.advanceTimersByTimeAsync(REVALIDATE_MS);
  expect(backend.named('session_validate').length).toBe(3);

  backend.handlers.session_validate = () => null;
  focus.focus();
  await flush();
  expect(root.state.kind).toBe('signed_out');
  expect(focus.count()).toBe(0);
  await vi.advanceTimersByTimeAsync(REVALIDATE_MS * 3);
  expect(backend.named('session_validate').length).toBe(4);
});

it('keeps the profile when revalidation fails, and ignores a late answer after sign-out', async () => {
  backend.handlers.session_get = () => mira;
  backend.handlers.sign_out = () => Promise.reject({ code: 'network', message: 'offline' });
  root.start();
  await flush();
  const slow = backend.last('session_validate');
  slow.reject({ code: 'network', message: 'offline' });
  await flush();
  expect(root.state.kind).toBe('signed_in');
  focus.focus();
  const late = backend.last('session_validate');
  await root.signOut();
  expect(root.state.kind).toBe('signed_out');
  late.resolve(mira);
  await flush();
  expect(root.state.kind).toBe('signed_out');
});

it.each([
  ['the library meets session_expired', (r: SessionRoot) => r.signOut('session_expired'), true],
  ['the library meets signed_out', (r: SessionRoot) => r.signOut('signed_out'), false],
  ['the user signs out', (r: SessionRoot) => r.signOut(), false],
])('after %s the sign-in screen is told whether the session ended on its own', async (_n, end, expired) => {
  backend.handlers.session_get = () => mira;
  backend.handlers.sign_out = () => null;
  root.start();
  await flush();
  await end(root);
  expect(root.state).toEqual(expired ? { kind: 'signed_out', expired: true } : { kind: 'signed_out' });
});

it('a session the service no longer knows ends as expired; the website of app_info is handed on', async () => {
  const websites: string[] = [];
  root = new SessionRoot({
    invoke: backend.invoke,
    clock: systemClock,
    onFocus: focus.onFocus,
    setPlatform: () => undefined,
    setWebsite: (w) => websites.push(w),
  });
  backend.handlers.app_info = () => ({ version: '1.0.9', platform: 'linux', website: 'https://play.example:8443' });
  backend.handlers.session_get = () => mira;
  backend.handlers.session_validate = () => null;
  root.start();
  await flush();
  expect(root.state).toEqual({ kind: 'signed_out', expired: true });
  expect(websites).toEqual(['https://play.example:8443']);
});
