// The version gate and the global input guards, in Chromium against the real
// dev host and dev service.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Rig } from './harness.mjs';

const rig = new Rig();
let page;

before(async () => {
  await rig.startService();
  await rig.startHost();
  page = await rig.openBrowser();
});
after(() => rig.stop());

const visible = (text, opts) => page.getByText(text, { exact: true }).waitFor({ timeout: 15000, ...opts });
const button = (name) => page.getByRole('button', { name, exact: true });
const focusIs = (name) =>
  page.waitForFunction((name) => document.activeElement?.textContent?.trim() === name, name, { timeout: 15000 });

// Waits until no check is running: "Try again" reads so again.
const idle = () => page.waitForFunction(() => document.querySelector('.retry')?.textContent.trim() === 'Try again', null, { timeout: 15000 });
const OFFLINE_TEXT = 'Check your Internet connection. If it works, Orvane may be down for a moment; try again shortly.';

// The same words whether the service answers 503 or the connection is dropped:
// the launcher cannot tell a dead network from a dead service, so it blames neither.
for (const [what, fault] of [
  ['the service answers 503', { status: 503, body: '' }],
  ['the connection drops', { drop: true }],
]) {
  test(`unreachable at start (${what}): "Try again" shows the check and a failure again, then the interface`, async () => {
    const path = '/api/apps/orvane-desktop/version.php';
    await rig.control('faults/clear');
    await rig.control('fault', { path, ...fault });
    await page.goto(rig.pageUrl);
    // The page's first focus may have checked once more already.
    await page.getByRole('heading', { level: 1, name: /^(Still )?[Cc]an't reach Orvane$/ }).waitFor();
    await visible(OFFLINE_TEXT);
    await idle();
    await focusIs('Try again');
    assert.deepEqual(await rig.axe(), []);
    await rig.shot(`gate-offline-${fault.status ?? 'drop'}`);

    // A slow failing check: the button says it is checking and does nothing more.
    await rig.control('fault', { path, ...fault, delay_ms: 1500 });
    await rig.control('requests/clear');
    await button('Try again').click();
    const busy = page.locator('.retry');
    await page.waitForFunction(() => document.querySelector('.retry')?.textContent.trim() === 'Checking…');
    assert.equal(await busy.getAttribute('aria-disabled'), 'true');
    assert.equal(await busy.locator('.spin').count(), 1);
    // Once its own request has reached the service, a click must not send another.
    const versionCalls = async () => (await rig.control('requests')).filter((r) => r.path === path).length;
    for (let i = 0; i < 100 && (await versionCalls()) === 0; i++) await new Promise((r) => setTimeout(r, 20));
    await rig.control('requests/clear');
    // Forced: Playwright itself waits for an aria-disabled button to come back.
    await busy.click({ force: true });
    await idle();
    await visible("Still can't reach Orvane");
    assert.match(await page.locator('.gate-status').innerText(), /^Last try at \d\d:\d\d:\d\d, no answer\.$/);
    await focusIs('Try again');
    // The click on the busy button started no second check.
    assert.equal(await versionCalls(), 0);
    await rig.shot(`gate-offline-again-${fault.status ?? 'drop'}`);

    await rig.control('faults/clear');
    await rig.setVerdict('allowed');
    await button('Try again').click();
    await visible('Your games, one place.');
    assert.deepEqual(rig.errors, []);
  });
}

test('update required without an installer: the standard text naming the back end\'s website, and only its button', async () => {
  await rig.setVerdict({ latest_version: '1.2.0' });
  await page.goto(rig.pageUrl);
  await visible('Update required');
  // The website the back end was given, not one built into the interface.
  const host = new URL(rig.website).host;
  await visible(`Orvane 1.2.0 is available. Download it from ${host} to continue.`);
  assert.equal(await button('Try again').count(), 0);
  const website = page.getByRole('button', { name: `Download from ${host}`, exact: true });
  assert.deepEqual(await rig.axe(), []);
  assert.match(await website.getAttribute('class'), /\bprimary\b/);
  await rig.shot('gate-update-required');
});

test('an offered installer starts the install; its failure shows the message, Try again and the website button', async () => {
  // The back end's update_install fails with its own message when it holds no offer.
  await rig.setVerdict({ latest_version: '1.2.0', installer: { url: '/apps/missing.exe', sha256: '00'.repeat(32), size: 10 } });
  await page.goto(rig.pageUrl);
  const heading = page.getByRole('heading', { level: 1 });
  await page.waitForFunction(() => /Update required|Updating to/.test(document.body.innerText));
  await visible('Update required');
  // Without the version endpoint the back end holds no offer; with it, the
  // installer's address answers 404.
  const text = await page.locator('.gate-column p').innerText();
  assert.ok(
    ['No update is available for this computer yet.', "The update couldn't be downloaded (error 404)."].includes(text),
    text,
  );
  assert.equal(await button('Try again').count(), 1);
  const website = page.getByRole('button', { name: /^Download from/ });
  assert.match(await website.getAttribute('class'), /\bsecondary\b/);
  assert.equal(await heading.innerText(), 'Update required');
  await rig.shot('gate-update-failed');
});

test('after the first "allowed" the gate lays over the running interface and leaves it unchanged', async () => {
  await rig.setVerdict('allowed');
  await page.goto(rig.pageUrl);
  await button('Sign in with Orvane').click();
  await visible('Confirm in your browser');
  const code = await page.locator('.code').innerText();

  // The gate laid over the screen takes the focus, and gives it back when it goes.
  await button('Cancel').focus();
  await rig.setVerdict('offline');
  await rig.focusWindow();
  await visible("Can't reach Orvane");
  assert.equal(await page.locator('.gate.overlay').count(), 1);
  await focusIs('Try again');
  assert.deepEqual(await rig.axe(), []);
  await rig.shot('gate-offline-over-signin');

  await rig.setVerdict('allowed');
  await rig.focusWindow();
  await page.locator('.gate').waitFor({ state: 'detached' });
  assert.equal(await page.locator('.code').innerText(), code);
  await focusIs('Cancel');
  await button('Cancel').click();
});

test('browser keys, the context menu and Control+wheel do nothing; copy keys pass', async () => {
  await rig.setVerdict('allowed');
  await page.goto(rig.pageUrl);
  await visible('Your games, one place.');
  // A bubble-phase listener sees only what the guards let through.
  await page.evaluate(() => {
    window.seen = [];
    document.addEventListener('keydown', (e) => window.seen.push(e.key));
    window.marker = 'still here';
  });
  for (const key of ['F5', 'Control+r', 'Control+Shift+I', 'Control+p', 'Alt+ArrowLeft', 'F12', 'Control+c']) {
    await page.keyboard.press(key);
  }
  const seen = await page.evaluate(() => window.seen);
  assert.deepEqual(seen.filter((k) => k !== 'Control' && k !== 'Shift' && k !== 'Alt'), ['c']);
  assert.equal(await page.evaluate(() => window.marker), 'still here');
  const prevented = await page.evaluate(() => {
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    const wheel = new WheelEvent('wheel', { bubbles: true, cancelable: true, ctrlKey: true, deltaY: -100 });
    document.body.dispatchEvent(menu);
    document.body.dispatchEvent(wheel);
    return [menu.defaultPrevented, wheel.defaultPrevented];
  });
  assert.deepEqual(prevented, [true, true]);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).userSelect), 'none');
});

test('reduced motion makes animations instant, and keyboard focus shows the golden ring', async () => {
  await rig.setVerdict('allowed');
  const fadeOf = () => page.evaluate(() => getComputedStyle(document.querySelector('.signin-card')).animationDuration);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(rig.pageUrl);
  await visible('Your games, one place.');
  assert.ok(parseFloat(await fadeOf()) < 0.001, await fadeOf());
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  assert.equal(await fadeOf(), '0.28s');

  await page.keyboard.press('Tab');
  const ring = await page.evaluate(() => {
    const el = document.activeElement;
    const s = getComputedStyle(el);
    return { text: el.textContent, style: s.outlineStyle, color: s.outlineColor };
  });
  assert.deepEqual(ring, { text: 'Sign in with Orvane', style: 'solid', color: 'rgb(255, 193, 7)' });
});
