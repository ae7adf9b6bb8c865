// The settings page against the real back end: the limit is stored by the
// launcher and refused by it above 10,000.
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
  // Signed in through the real device link, as a user would be.
  await page.goto(rig.pageUrl);
  await page.getByRole('button', { name: 'Sign in with Orvane' }).click();
  await page.locator('.code-box').first().waitFor();
  const code = (await page.locator('.code-box').allInnerTexts()).join('');
  await rig.control('link', { code, state: 'approve' });
  await page.getByText('Signed in', { exact: true }).waitFor({ timeout: 15000 });
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
});
after(() => rig.stop());

const limitSwitch = () => page.getByRole('switch', { name: 'Limit download speed' });
const field = () => page.getByRole('spinbutton', { name: 'Download limit in megabits per second' });
const stored = async () => (await rig.invoke('settings_get')).ok.download_limit_mbps;

test('the switch applies 50 Mbps with an empty field, shows the chips and the estimate, and turns off', async () => {
  await limitSwitch().click();
  await page.getByText('≈ 6.0 MB/s', { exact: true }).waitFor();
  assert.equal(await limitSwitch().getAttribute('aria-checked'), 'true');
  assert.equal(await page.getByRole('button', { name: '50 Mbps', exact: true, pressed: true }).count(), 1);
  assert.equal(await field().inputValue(), '50');
  assert.equal(await stored(), 50);
  await rig.shot('settings-limit-on');
  await page.getByRole('button', { name: '100 Mbps' }).click();
  await page.getByText('≈ 11.9 MB/s', { exact: true }).waitFor();
  assert.equal(await stored(), 100);
});

test('the field applies a rounded number on Enter, restores on nonsense, and shows the refusal above 10,000', async () => {
  await field().fill('37.6');
  await field().press('Enter');
  await page.waitForFunction(() => document.querySelector('input[type=number]')?.value === '38');
  assert.equal(await stored(), 38);

  await field().fill('0');
  await field().blur();
  assert.equal(await field().inputValue(), '38');
  assert.equal(await stored(), 38);

  await field().fill('20000');
  await field().press('Enter');
  const alert = page.getByRole('alert');
  await alert.waitFor();
  assert.match(await alert.innerText(), /10000/);
  assert.equal(await stored(), 38);
  await rig.shot('settings-limit-refused');

  await limitSwitch().click();
  await page.getByRole('spinbutton').waitFor({ state: 'detached' });
  assert.equal(await stored(), 0);
});
