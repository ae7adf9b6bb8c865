// Layout that holds for any text: game names of 1, 40 and 120 characters, with
// and without spaces, at the smallest window (980 x 640) and the first one
// (1280 x 800), on the library and the game page; a long account name and
// e-mail on the settings page; artwork where the service has it and the plain
// box where it has none. Every case leaves a screenshot in the build folder's
// ui-screenshots/ (layout-*), and the accessibility check runs on each screen.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Rig } from './harness.mjs';

const rig = new Rig();
let page;

const LONG_USER = 'Maximiliana-Wolkenstein-Hohenberg-Aschaffenburg-the-Third';
const LONG_EMAIL = 'maximiliana.wolkenstein-hohenberg.aschaffenburg@correspondence.example.org';

before(async () => {
  await rig.startService();
  await rig.startHost();
  page = await rig.openBrowser();
  await rig.setVerdict('allowed');
  await rig.control('account', { username: LONG_USER, email: LONG_EMAIL });
  await page.goto(rig.pageUrl);
  await rig.signIn();
});
after(async () => {
  await rig.stop();
});

const SIZES = [
  { width: 980, height: 640 },
  { width: 1280, height: 800 },
];
const words = (n) => 'The Extraordinarily Long-Winded Chronicle of the Lantern Keepers and Their Seven Sleepless Valleys Beyond Ember Hill Road'.slice(0, n).trimEnd().padEnd(n, 'x');
const NAMES = [
  ['1 character', 'Q'],
  ['40 with spaces', words(40)],
  ['40 without spaces', 'Ü'.repeat(10) + 'W'.repeat(30)],
  ['120 with spaces', words(120)],
  ['120 without spaces', 'Supercalifragilistic'.repeat(6)],
];
for (const [, name] of NAMES) assert.ok(name.length === 1 || name.length === 40 || name.length === 120, name);

const box = (locator) => locator.boundingBox();
const inside = (inner, outer, slack = 0.5) =>
  inner.x >= outer.x - slack &&
  inner.y >= outer.y - slack &&
  inner.x + inner.width <= outer.x + outer.width + slack &&
  inner.y + inner.height <= outer.y + outer.height + slack;
const apart = (a, b) => a.y + a.height <= b.y + 0.5 || b.y + b.height <= a.y + 0.5 || a.x + a.width <= b.x + 0.5 || b.x + b.width <= a.x + 0.5;

// The element really drawn at the middle of `locator` is it or inside it:
// nothing covers it and it is not cut away.
async function seen(locator) {
  await locator.scrollIntoViewIfNeeded();
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return r.width > 0 && r.height > 0 && !!hit && (hit === el || el.contains(hit));
  });
}

// Lines the text of `locator` takes, from its height and line height, and
// whether it runs out sideways.
async function textBox(locator) {
  return locator.evaluate((el) => {
    const s = getComputedStyle(el);
    return {
      lines: Math.round(el.getBoundingClientRect().height / parseFloat(s.lineHeight)),
      sideways: el.scrollWidth > el.clientWidth + 1,
      clipped: el.scrollHeight > el.clientHeight + 1,
    };
  });
}

async function noSideScroll() {
  const { scroll, client } = await page.locator('.content-scroll').evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth }));
  assert.ok(scroll <= client, `the content column scrolls sideways (${scroll} > ${client})`);
}

async function toLibrary() {
  await page.getByRole('button', { name: /^Library/ }).first().click();
  await page.locator('.section-head').waitFor();
}

async function nameGame(name) {
  await rig.control('games/describe', { slug: 'ember-trail', name });
  await toLibrary();
  await page.getByRole('button', { name: 'Refresh', exact: true }).click();
  await page.locator('.banner .title-link').and(page.getByTitle(name, { exact: true })).waitFor();
}

test('long names: titles clamp to two lines, labels stay in sight, nothing runs out of its box', { timeout: 240_000 }, async () => {
  const actionBoxes = new Map();
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const [what, name] of NAMES) {
      const at = `${what} at ${size.width}x${size.height}`;
      await nameGame(name);
      const long = name.length > 1;

      // The featured banner: the whole name in the tooltip and the accessible
      // name, two lines at most, "Featured" and the action in sight.
      const banner = page.locator('.banner');
      const title = banner.getByRole('button', { name, exact: true });
      assert.equal(await title.getAttribute('title'), name, at);
      const lines = await textBox(banner.locator('.title-link .clamp-2'));
      assert.ok(lines.lines <= 2 && !lines.sideways, `${at}: banner title ${JSON.stringify(lines)}`);
      if (name.length === 120) assert.ok(lines.clipped, `${at}: a 120-character name ends in an ellipsis`);
      const featured = banner.getByText('Featured', { exact: true });
      assert.ok(await seen(featured), `${at}: "Featured" is hidden`);
      assert.ok(inside(await box(featured), await box(banner)), `${at}: "Featured" outside the banner`);
      const action = banner.locator('.action-control');
      assert.ok(await seen(action.getByRole('button', { name: /^Install/ })), `${at}: Install is hidden`);
      assert.ok(apart(await box(title), await box(action)), `${at}: the title runs into the action`);
      // However long the name, the action stays where it is.
      const actionBox = await box(action);
      if (actionBoxes.has(size.width)) assert.deepEqual(actionBox, actionBoxes.get(size.width), `${at}: the action moved`);
      else actionBoxes.set(size.width, actionBox);

      // Its card: two lines at most, the status label in sight, the grid not widened.
      const card = page.getByRole('button', { name: `${name} Not installed`, exact: true });
      assert.equal(await card.getAttribute('title'), name, at);
      const cardName = await textBox(card.locator('.card-name'));
      assert.ok(cardName.lines <= 2 && !cardName.sideways, `${at}: card name ${JSON.stringify(cardName)}`);
      assert.ok(await seen(card.locator('.card-status')), `${at}: the card's status is hidden`);
      assert.ok(inside(await box(card.locator('.card-status')), await box(card)), `${at}: status outside the card`);
      await noSideScroll();
      await page.locator('.toast').waitFor({ state: 'detached' });
      await rig.shot(`layout-${size.width}-${what.replaceAll(' ', '-')}-library`);

      // The game page: the same for its heading; the status above it and the
      // back button clear of each other.
      await title.click();
      const hero = page.locator('.hero');
      const heading = page.getByRole('heading', { level: 1, name, exact: true });
      await heading.waitFor();
      assert.equal(await heading.getAttribute('title'), name, at);
      const headingLines = await textBox(heading);
      assert.ok(headingLines.lines <= 2 && !headingLines.sideways, `${at}: game title ${JSON.stringify(headingLines)}`);
      const status = hero.locator('.eyebrow');
      const back = hero.getByRole('button', { name: 'Library', exact: true });
      assert.ok(await seen(status), `${at}: the status label is hidden`);
      assert.ok(await seen(back), `${at}: the back button is hidden`);
      assert.ok(apart(await box(back), await box(status)) && apart(await box(back), await box(heading)), `${at}: the name runs over the back button`);
      assert.ok(await seen(hero.getByRole('button', { name: /^Install/ })), `${at}: Install is hidden on the game page`);
      await noSideScroll();
      if (long) assert.deepEqual(await rig.axe(), [], at);
      await rig.shot(`layout-${size.width}-${what.replaceAll(' ', '-')}-game`);
    }
  }
  assert.deepEqual(rig.errors, []);
});

test('artwork shows where the service has it; without it the plain box carries no second name', async () => {
  await page.setViewportSize(SIZES[1]);
  await rig.control('games/describe', { slug: 'ember-trail', name: 'Ember Trail' });
  await rig.control('games/describe', { slug: 'quiet-harbor', artwork: false });
  await toLibrary();
  await page.getByRole('button', { name: 'Refresh', exact: true }).click();
  await page.getByRole('button', { name: 'Quiet Harbor Coming soon', exact: true }).locator('.art-fallback').waitFor();
  const loaded = await page.locator('img.art').evaluateAll((imgs) =>
    Promise.all(imgs.map((i) => i.decode().then(() => [i.className, i.naturalWidth > 0], () => [i.className, false]))),
  );
  // The banner's hero picture and the two cards with artwork.
  assert.deepEqual(loaded.map(([, ok]) => ok), [true, true, true], JSON.stringify(loaded));
  assert.equal(await page.locator('.card .art-fallback').count(), 1);
  assert.equal(await page.locator('.art-fallback').first().innerText(), '');
  await rig.shot('layout-artwork');

  // The featured game without artwork: its name once, in the heading.
  await rig.control('games/describe', { slug: 'ember-trail', artwork: false });
  await page.getByRole('button', { name: 'Refresh', exact: true }).click();
  await page.locator('.banner .art-fallback').waitFor();
  assert.equal(await page.locator('.banner').getByText('Ember Trail', { exact: true }).count(), 1);
  assert.deepEqual(await rig.axe(), []);
  await rig.control('games/describe', { slug: 'ember-trail', artwork: true });
  await rig.control('games/describe', { slug: 'quiet-harbor', artwork: true });
});

test('the account panel holds a long user name and e-mail at the smallest window', async () => {
  await page.setViewportSize(SIZES[0]);
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  const panel = page.getByRole('region', { name: 'Account' });
  await panel.getByText(LONG_EMAIL, { exact: true }).waitFor();
  const outer = await box(panel);
  for (const part of [panel.getByText(LONG_USER, { exact: true }), panel.getByText(LONG_EMAIL, { exact: true }), panel.getByRole('button', { name: /^Manage account/ })]) {
    assert.ok(inside(await box(part), outer), `${await part.innerText()} runs out of the panel`);
    assert.ok(await seen(part), `${await part.innerText()} is hidden`);
  }
  assert.ok(apart(await box(panel.getByText(LONG_EMAIL, { exact: true })), await box(panel.getByRole('button', { name: /^Manage account/ }))));
  // The sidebar's chip shortens the name and keeps it whole in its tooltip.
  const chip = page.locator('.account-chip');
  assert.equal(await chip.locator('.account-name').getAttribute('title'), LONG_USER);
  assert.ok(inside(await box(chip), await box(page.locator('.sidebar'))));
  await noSideScroll();
  assert.deepEqual(await rig.axe(), []);
  await rig.shot('layout-980-settings-long-account');
  assert.deepEqual(rig.errors, []);
});
