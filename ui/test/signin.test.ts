import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { systemClock } from '../src/clock';
import { formatCountdown } from '../src/models/format';
import { EXPIRED_TEXT, SignIn } from '../src/models/signin';
import { FakeBackend, fail, flush } from './fake';

const link = (token: string, expires_in = 600) => ({
  user_code: 'AB12CD',
  device_token: token,
  expires_at: '2030-01-01T00:00:00Z',
  expires_in,
  link_url: 'http://127.0.0.1:47800/link?code=AB12CD',
});
const profile = { account_id: 7, username: 'mira', email: null };

let backend: FakeBackend;
let approved: unknown[];
let model: SignIn;

beforeEach(() => {
  vi.useFakeTimers();
  backend = new FakeBackend();
  approved = [];
  model = new SignIn({ invoke: backend.invoke, clock: systemClock, onApproved: (p) => approved.push(p) });
});
afterEach(() => {
  model.dispose();
  vi.useRealTimers();
});

async function startWaiting(token = 'dev-1', expires = 600) {
  backend.handlers.link_start = () => link(token, expires);
  backend.handlers.link_open_browser = () => null;
  await model.start();
  expect(model.state.kind).toBe('waiting');
}

describe('sign-in', () => {
  it('shows starting, then waits with the code and opens the browser once', async () => {
    const started = model.start();
    expect(model.state.kind).toBe('starting');
    backend.last('link_start').resolve(link('dev-1'));
    await started;
    expect(model.state).toMatchObject({ kind: 'waiting', remaining: 600, link: { user_code: 'AB12CD' } });
    expect(backend.named('link_open_browser').map((c) => c.args)).toEqual([{ userCode: 'AB12CD' }]);
  });

  it('puts a link_start failure into the start view', async () => {
    backend.handlers.link_start = fail('rate_limited', 'Slow down.');
    await model.start();
    expect(model.state).toEqual({ kind: 'idle', error: 'Slow down.', copied: false });
  });

  it('counts 10:00 down to 0:00, then ends with the expiry error and stops polling', async () => {
    backend.handlers.link_poll = () => ({ status: 'pending' });
    await startWaiting('dev-1', 600);
    const shown = (s = model.state) => (s.kind === 'waiting' ? formatCountdown(s.remaining) : s.kind);
    expect(shown()).toBe('10:00');
    await vi.advanceTimersByTimeAsync(1000);
    expect(shown()).toBe('9:59');
    await vi.advanceTimersByTimeAsync(594_000);
    expect(shown()).toBe('0:05');
    await vi.advanceTimersByTimeAsync(5000);
    expect(model.state).toEqual({ kind: 'idle', error: EXPIRED_TEXT, copied: false });
    const polls = backend.named('link_poll').length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(backend.named('link_poll').length).toBe(polls);
  });

  it('drops the answer of a poll that was in flight when the user cancelled and started again', async () => {
    await startWaiting('old');
    await vi.advanceTimersByTimeAsync(2000);
    const oldPoll = backend.last('link_poll');
    expect(oldPoll.args).toEqual({ deviceToken: 'old' });
    model.cancel();
    expect(model.state.kind).toBe('idle');
    await startWaiting('new');
    oldPoll.resolve({ status: 'approved', profile });
    await flush();
    expect(approved).toEqual([]);
    expect(model.state.kind).toBe('waiting');
    await vi.advanceTimersByTimeAsync(2000);
    expect(backend.last('link_poll').args).toEqual({ deviceToken: 'new' });
  });

  it('drops a link_start answer that arrives after cancel', async () => {
    const started = model.start();
    model.cancel();
    backend.last('link_start').resolve(link('late'));
    await started;
    expect(model.state).toEqual({ kind: 'idle', copied: false });
    expect(backend.named('link_open_browser')).toEqual([]);
  });

  it('keeps polling with a notice on legal review, then hands over the profile on approval', async () => {
    await startWaiting();
    await vi.advanceTimersByTimeAsync(2000);
    backend.last('link_poll').resolve({ status: 'legal_review', message: 'Review the new Terms.', url: 'x' });
    await flush();
    expect(model.state).toMatchObject({ kind: 'waiting', notice: 'Review the new Terms.' });
    await vi.advanceTimersByTimeAsync(2000);
    expect(backend.named('link_poll').length).toBe(2);
    backend.last('link_poll').resolve({ status: 'approved', profile });
    await flush();
    expect(approved).toEqual([profile]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(backend.named('link_poll').length).toBe(2);
  });

  it('never overlaps polls: a slow answer delays the next one', async () => {
    await startWaiting();
    await vi.advanceTimersByTimeAsync(9000);
    expect(backend.named('link_poll').length).toBe(1);
    backend.last('link_poll').resolve({ status: 'pending' });
    await flush();
    await vi.advanceTimersByTimeAsync(1999);
    expect(backend.named('link_poll').length).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(backend.named('link_poll').length).toBe(2);
  });

  it('retries silently through ten network failures and ends on any other failure', async () => {
    let failures = 0;
    backend.handlers.link_poll = () => {
      failures++;
      return failures <= 10
        ? Promise.reject({ code: 'network', message: 'offline' })
        : Promise.reject({ code: 'link_cancelled', message: 'Sign-in was cancelled on the website.' });
    };
    await startWaiting();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(failures).toBe(10);
    expect(model.state.kind).toBe('waiting');
    await vi.advanceTimersByTimeAsync(2000);
    expect(model.state).toEqual({ kind: 'idle', error: 'Sign-in was cancelled on the website.', copied: false });
  });

  it('shows the check mark for 1.6 s after a copy, even when the clipboard refuses', async () => {
    const written: string[] = [];
    model = new SignIn({
      invoke: backend.invoke,
      clock: systemClock,
      onApproved: () => undefined,
      writeClipboard: async (t) => {
        written.push(t);
        throw new Error('denied');
      },
    });
    await startWaiting();
    await model.copy();
    expect(written).toEqual(['AB12CD']);
    expect(model.state.copied).toBe(true);
    await vi.advanceTimersByTimeAsync(1599);
    expect(model.state.copied).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(model.state.copied).toBe(false);
  });
});
