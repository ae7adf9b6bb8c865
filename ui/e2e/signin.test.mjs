// Device-link sign-in end to end: the launcher's back end talks to the dev
// service, and the service's switches play the user's browser.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Rig } from './harness.mjs';

const rig = new Rig();
let page;

before(async () => {
  await rig.startService();
  await rig.startHost();
  page = await rig.openBrowser();
  await rig.setVerdict('allowed');
});
after(() => rig.stop());

const visible = (text, opts) => page.getByText(text, { exact: true }).waitFor({ timeout: 15000, ...opts });
const button = (name) => page.getByRole('button', { name, exact: true });

async function startSignIn() {
  await page.goto(rig.pageUrl);
  // The texts name the website the back end was given, learnt at run time.
  const host = new URL(rig.website).host;
  await visible(`Your password is only ever typed on ${host}.`);
  assert.deepEqual(await rig.axe(), []);
  await button('Sign in with Orvane').click();
  await visible('Confirm in your browser');
  assert.equal(await page.locator('.lead strong').first().innerText(), `${host}/link`);
  const boxes = await page.locator('.code-box').allInnerTexts();
  const code = boxes.join('');
  const links = await rig.control('links');
  assert.ok(links.some((l) => l.user_code === code && l.state === 'pending'), `${code} is not a pending code of the service`);
  return { boxes, code };
}

test('the code shows one character per box with a countdown; approval opens the main frame; sign-out returns', async () => {
  const { boxes, code } = await startSignIn();
  assert.equal(boxes.length, 6);
  const line = page.locator('.waiting');
  assert.match(await line.innerText(), /^Waiting for confirmation · expires in \d+:\d\d$/);
  const first = await line.innerText();
  await page.waitForFunction((t) => document.querySelector('.waiting')?.textContent !== t, first.trim(), { timeout: 3000 });
  assert.equal(await page.getByTitle('Copy code').count(), 1);
  assert.deepEqual(await rig.axe(), []);
  await rig.shot('signin-waiting');

  await rig.control('link', { code, state: 'approve' });
  await visible('Signed in');
  const chip = page.locator('.account-chip');
  assert.match(await chip.innerText(), /Signed in/);
  await rig.shot('main-frame-after-signin');

  await chip.click();
  assert.equal(await page.locator('.nav-item.active').innerText(), 'Settings');
  await visible('Account & app');
  assert.deepEqual(await rig.axe(), []);
  await rig.shot('settings-page');
  await page.getByRole('button', { name: 'Sign out', exact: true }).click();
  await visible('Your games, one place.');
  // Signed out by the user: nothing to explain.
  assert.equal(await page.locator('.alert').count(), 0);
});

test('a session that ends on its own brings the sign-in screen with word of why', async () => {
  const { code } = await startSignIn();
  // The library's first load after signing in takes its time.
  await rig.control('fault', { path: '/api/app/games.php', delay_ms: 1500, times: 1 });
  await rig.control('link', { code, state: 'approve' });
  await visible('Signed in');
  // That load ends before the service forgets the session, so that the
  // Refresh below, not the first load, is what meets the ended session.
  await page.locator('.section-head button:not([disabled])', { hasText: 'Refresh' }).waitFor({ timeout: 15000 });
  // The service forgets the session; the next library load meets it.
  await rig.control('revoke');
  await page.getByRole('button', { name: 'Refresh', exact: true }).click();
  await visible('Your session expired. Please sign in again.');
  await visible('Your games, one place.');
  assert.deepEqual(await rig.axe(), []);
  await rig.shot('signin-session-expired');
  // Signing in again starts afresh, without the old news.
  await button('Sign in with Orvane').click();
  await visible('Confirm in your browser');
  await button('Cancel').click();
  await visible('Your games, one place.');
  assert.equal(await page.locator('.alert').count(), 0);
});

test('cancel returns to the start view without an error', async () => {
  await startSignIn();
  await button('Cancel').click();
  await visible('Your games, one place.');
  assert.equal(await page.locator('.alert').count(), 0);
});

test('a legal review replaces the countdown with a notice, and signing in completes once accepted', async () => {
  await rig.control('legal', { required: true });
  const { code } = await startSignIn();
  await rig.control('link', { code, state: 'approve' });
  await page.getByRole('button', { name: 'Review now' }).waitFor({ timeout: 15000 });
  assert.equal(await page.locator('.waiting').count(), 0);
  await rig.shot('signin-legal-review');
  await rig.control('legal', { required: false });
  await visible('Signed in');
  await page.locator('.account-chip').click();
  await page.getByRole('button', { name: 'Sign out', exact: true }).click();
  await visible('Your games, one place.');
});

test('a code cancelled on the website ends the attempt with the service message', async () => {
  const { code } = await startSignIn();
  await rig.control('link', { code, state: 'cancel' });
  await visible('Sign-in was cancelled on the website.');
});

test('an expired code counts down to zero and asks to start again', async () => {
  await rig.control('link_lifetime', { seconds: 3 });
  await startSignIn();
  await visible('Your sign-in code expired. Please start again.', { timeout: 10000 });
  await rig.shot('signin-expired');
  await rig.control('link_lifetime', { seconds: 600 });
});
