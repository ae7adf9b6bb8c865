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

test('offline at start, then "Try again" with the service back shows the interface', async () => {
  await rig.setVerdict('offline');
  await page.goto(rig.pageUrl);
  await visible("You're offline");
  await visible('An Internet connection is required. Check your connection and try again.');
  await rig.shot('gate-offline');
  await rig.setVerdict('allowed');
  await button('Try again').click();
  await visible('Your games, one place.');
  assert.deepEqual(rig.errors, []);
});

test('update required without an installer: the standard text and only the website button', async () => {
  await rig.setVerdict({ latest_version: '1.2.0' });
  await page.goto(rig.pageUrl);
  await visible('Update required');
  await visible('Orvane 1.2.0 is available. Download it from 127.0.0.1:47800 to continue.');
  assert.equal(await button('Try again').count(), 0);
  const website = page.getByRole('button', { name: /^Download from 127\.0\.0\.1:47800/ });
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

  await rig.setVerdict('offline');
  await rig.focusWindow();
  await visible("You're offline");
  assert.equal(await page.locator('.gate.overlay').count(), 1);
  await rig.shot('gate-offline-over-signin');

  await rig.setVerdict('allowed');
  await rig.focusWindow();
  await page.locator('.gate').waitFor({ state: 'detached' });
  assert.equal(await page.locator('.code').innerText(), code);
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
