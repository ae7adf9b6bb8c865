// The interface transport in a real browser (Debian's Chromium) against a real
// orvane-devhost: commands over POST /invoke, the event stream over GET /events.
// The transport is the compiled copy the placeholder ships, injected before the
// page's own scripts, so this holds whichever interface the dev host embeds.
//
// The token reaches the page once, in the address the dev host prints; no other
// server on this machine ever receives it (cookies are shared by every port of
// 127.0.0.1, so it is never one).
//
// ORVANE_DEVHOST names the orvane-devhost program (default: build/default's).
// Skips when Chromium or playwright-core (ui/node_modules) is missing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const devhostPath = process.env.ORVANE_DEVHOST || join(root, 'build/default/orvane-devhost');
const chromiumPath = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(existsSync);
let chromium;
try {
  ({ chromium } = createRequire(join(root, 'ui/package.json'))('playwright-core'));
} catch {
  chromium = undefined;
}
const why = !chromium
  ? 'playwright-core is not installed (npm ci in ui/)'
  : !chromiumPath
    ? 'Chromium is not installed'
    : !existsSync(devhostPath)
      ? `no dev host at ${devhostPath}`
      : '';

let host, dataDir, url, browser, page;

before(async () => {
  if (why) return;
  dataDir = mkdtempSync(join(tmpdir(), 'orvane-e2e-transport-'));
  host = spawn(devhostPath, ['--website', 'https://orvane.example', '--data-dir', dataDir], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the dev host printed no address')), 15000);
    createInterface({ input: host.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    host.once('exit', (code) => reject(new Error(`the dev host ended (${code})`)));
  });
  browser = await chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox'] });
  page = await browser.newPage();
  // Injected scripts run in a function scope: publish the transport explicitly.
  const transport = readFileSync(join(root, 'host/placeholder/transport.js'), 'utf8');
  await page.addInitScript({ content: `${transport}\nglobalThis.orvaneTransport = orvaneTransport;` });
  await page.goto(url);
});

after(async () => {
  await browser?.close();
  host?.kill('SIGTERM');
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

// Runs a command in the page; returns {value} or {error} as the page saw it.
const call = (cmd, args) =>
  page.evaluate(
    ([cmd, args]) =>
      orvaneTransport.invoke(cmd, args).then(
        (value) => ({ value, keys: value && typeof value === 'object' ? Object.keys(value) : null }),
        (error) => ({ error })),
    [cmd, args]);

test('commands answer with their result, keys in order', { skip: why || false }, async () => {
  assert.equal(await page.evaluate(() => orvaneTransport.hostKind()), 'devhost');
  const info = await call('app_info', {});
  assert.equal(info.value.version, '1.0.9');
  assert.equal(info.value.website, 'https://orvane.example');
  assert.deepEqual(info.keys, ['version', 'platform', 'website']);
});

test('a command failure rejects with exactly {code, message}', { skip: why || false }, async () => {
  const r = await call('open_website', { path: 'https://elsewhere.example/terms' });
  assert.deepEqual(r, { error: { code: 'invalid', message: 'Invalid link.' } });
});

test("the bridge's own refusals reject with plain text", { skip: why || false }, async () => {
  const missing = await call('game_launch', {});
  assert.equal(typeof missing.error, 'string');
  assert.match(missing.error, /slug/);
  const unknown = await call('no_such_command', {});
  assert.equal(typeof unknown.error, 'string');
  assert.match(unknown.error, /no_such_command/);
});

test('calls in flight at once are answered each with its own result', { skip: why || false }, async () => {
  const answers = await page.evaluate(() =>
    Promise.allSettled([
      orvaneTransport.invoke('app_info'),
      orvaneTransport.invoke('settings_get'),
      orvaneTransport.invoke('open_website', { path: 'ftp://x/' }),
    ]).then((all) => all.map((a) => a.status)));
  assert.deepEqual(answers, ['fulfilled', 'fulfilled', 'rejected']);
});

test('listen opens the token-guarded event stream, and unlisten returns', { skip: why || false }, async () => {
  const stream = page.waitForResponse((r) => r.url().includes('/events?token='), { timeout: 10000 });
  await page.evaluate(() => {
    const unlisten = orvaneTransport.listen('game-progress', () => {});
    unlisten();
  });
  const response = await stream;
  assert.equal(response.status(), 200);
  assert.match(response.headers()['content-type'], /^text\/event-stream/);
});

test('the address loses its token once the page has read it, and calls still work', { skip: why || false }, async () => {
  assert.equal(new URL(page.url()).searchParams.has('token'), false, page.url());
  assert.equal((await call('app_info', {})).value.version, '1.0.9');
});

test('another local port visited after the launcher page receives no token', { skip: why || false }, async () => {
  const token = new URL(url).searchParams.get('token');
  const seen = [];
  const other = createServer((req, res) => {
    seen.push(`${req.method} ${req.url} ${JSON.stringify(req.headers)}`);
    if (req.url === '/') {
      res.setHeader('Content-Type', 'text/html');
      // Sub-requests of every kind a page makes, all with credentials.
      res.end(`<img src="/pixel.png"><link rel="stylesheet" href="/style.css">
        <script>fetch('/fetched', { credentials: 'include' }).finally(() => { document.title = 'done'; });</script>`);
    } else {
      res.end('');
    }
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  try {
    // The same tab, as a player who types another local address after the launcher's.
    await page.goto(`http://127.0.0.1:${other.address().port}/`);
    await page.waitForFunction(() => document.title === 'done', null, { timeout: 10000 });
  } finally {
    other.close();
  }
  assert.ok(seen.length >= 3, seen.join('\n'));
  for (const request of seen) assert.ok(!request.includes(token), `the token reached another port: ${request}`);
  const cookies = await page.context().cookies();
  assert.deepEqual(cookies.filter((c) => c.value.includes(token)), []);
});
