// The library and game pages against the real back end: installs that really
// download from the dev service (slowed by its switches so progress can be
// watched), a sample game that really runs, files damaged on disk, and a dev
// host stopped mid-download and started again on the same data folder.
//
// The flows build on each other in file order, as one user's afternoon would:
// Tiny Orbit is installed, updated while running, verified and finally
// uninstalled; Ember Trail is downloaded, paused, resumed and cancelled, then
// cut off, and finished after the restart.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Rig } from './harness.mjs';

const rig = new Rig();
let page;
let emberSize;

before(async () => {
  await rig.startService();
  await rig.startHost();
  page = await rig.openBrowser();
  await rig.setVerdict('allowed');
  await page.goto(rig.pageUrl);
  await rig.signIn();
  const archives = await rig.control('games/archives');
  emberSize = archives.find((a) => a.slug === 'ember-trail' && a.version === '1.0').size;
});
after(() => rig.stop());

const FLOW = { timeout: 90_000 };
const games = () => join(rig.dataDir, 'games');
const button = (name, scope = page) => scope.getByRole('button', { name, exact: true });
const toast = (text) => page.locator('.toast', { hasText: text }).waitFor({ timeout: 30_000 });
const banner = () => page.locator('.banner');
const hero = () => page.locator('.hero');
// The status above the game's name (the style sheet sets it in capitals).
const eyebrow = () => hero().locator('.eyebrow').textContent();
const card = (name) => page.locator('.card', { has: page.locator('.card-name', { hasText: name }) });

// The status colours of the cards, as the style sheet paints them.
const TONE = {
  green: 'rgb(47, 191, 113)',
  gold: 'rgb(255, 193, 7)',
  grey: 'rgb(201, 202, 206)',
  muted: 'rgb(143, 144, 151)',
};

// Waits until the card reads `label`, then checks its colour.
async function expectCard(name, label, tone) {
  // A card is named by what it shows: name, status, and the progress of a download.
  const escape = (t) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  await page.getByRole('button', { name: new RegExp(`^${escape(name)} ${escape(label)}( |$)`) }).waitFor({ timeout: 30_000 });
  const status = card(name).locator('.card-status');
  const color = await status.evaluate((el) => getComputedStyle(el).color);
  assert.equal(color, TONE[tone], `${name} "${label}" should be ${tone}`);
}

async function toLibrary() {
  await page.getByRole('button', { name: /^Library/ }).first().click();
  await page.locator('.section-head').waitFor();
}

async function openGame(name) {
  await toLibrary();
  await card(name).click();
  await page.getByRole('heading', { level: 1, name }).waitFor();
  // It opens at its top, with the back button in sight, however far down the card was.
  assert.equal(await page.locator('.content-scroll').evaluate((el) => el.scrollTop), 0);
}

// Sends a showing toast away. It may hide by itself before the click lands:
// the click only hurries it, and its going is what is waited for.
async function dismissToast() {
  if (await page.locator('.toast').count()) await page.locator('.toast').click({ timeout: 2_000 }).catch(() => {});
  await page.locator('.toast').waitFor({ state: 'detached' });
}

// A screenshot of the library with the cards' status lines in sight and no toast over them.
async function libraryShot(name) {
  await dismissToast();
  await page.locator('.game-grid').evaluate((el) => el.scrollIntoView({ block: 'end' }));
  await rig.shot(name);
}

// The figures of the progress bar inside `scope`: label, fill percent, text.
async function barOf(scope) {
  const track = scope.locator('[role=progressbar]');
  return {
    label: await track.getAttribute('aria-label'),
    percent: Number(await track.getAttribute('aria-valuenow')),
    // As written: a quoted name's parts are laid out apart but read as one text.
    text: await scope.locator('.bar-text').textContent(),
    muted: (await scope.locator('.progress').getAttribute('class')).includes('muted'),
  };
}

// The lines a download's bar adds: the percentage beside the label, and the
// bytes and speed under it.
async function downloadLines(scope) {
  return {
    percentText: (await scope.locator('.bar-percent').innerText()).trim(),
    sub: await scope.locator('.bar-sub').innerText(),
  };
}

// Waits until the keyboard focus is on the control with this title or text.
const focusIs = (name) => page.waitForFunction((name) => (document.activeElement?.title || document.activeElement?.textContent?.trim()) === name, name, { timeout: 30_000 });

// Waits until the bar in `selector` is labelled `label` and shows more than
// `floor` percent, and answers its figures.
async function barPast(selector, label, floor) {
  await page.waitForFunction(
    ({ selector, label, floor }) => {
      const track = document.querySelector(`${selector} [role=progressbar]`);
      return track?.getAttribute('aria-label') === label && Number(track.getAttribute('aria-valuenow')) > floor;
    },
    { selector, label, floor },
    { timeout: 30_000 },
  );
  return barOf(page.locator(selector));
}

const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;

// A byte count as the interface writes it: 1023 B, 1.0 KB, 1.5 MB.
function bytesText(n) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let unit = 0;
  while (n >= 1024 && unit < units.length - 1) {
    n /= 1024;
    unit++;
  }
  return unit === 0 ? `${n} B` : `${n.toFixed(1)} ${units[unit]}`;
}

// What a build of the dev service unpacks to: the uncompressed sizes in its
// archive's central directory, read from the service's data folder.
async function unpackedSize(slug, version) {
  const zip = await readFile(join(rig.root, 'service', 'archives', `${slug}-${version}.zip`));
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert.ok(end >= 0, 'the archive has an end of central directory');
  let at = zip.readUInt32LE(end + 16);
  let total = 0;
  for (let i = zip.readUInt16LE(end + 10); i > 0; i--) {
    assert.equal(zip.readUInt32LE(at), 0x02014b50, 'a central directory entry');
    total += zip.readUInt32LE(at + 24);
    at += 46 + zip.readUInt16LE(at + 28) + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32);
  }
  return total;
}

// Notes every state the banner's bar and Ember Trail's card bar take from
// now until they go: label, fill, the unpacked part inside it, sliding or not.
async function watchBars() {
  await page.evaluate(() => {
    const scale = (el) => (el ? Number(/scaleX\(([\d.e-]+)\)/.exec(el.style.transform)?.[1] ?? NaN) : 0);
    const stateOf = (bar, label) => {
      if (!bar) return null;
      const fill = bar.querySelector('.bar-fill');
      return { label, sliding: fill.classList.contains('sliding'), fill: scale(fill), inner: scale(bar.querySelector('.bar-inner')) };
    };
    const seen = { banner: [], card: [] };
    const note = (list, state) => {
      const last = list.at(-1);
      if (last === undefined ? state !== null : JSON.stringify(last) !== JSON.stringify(state)) list.push(state);
    };
    const look = () => {
      const track = document.querySelector('.banner [role=progressbar]');
      note(seen.banner, stateOf(track, track?.getAttribute('aria-label')));
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.card-name')?.textContent === 'Ember Trail');
      note(seen.card, stateOf(card?.querySelector('.card-bar'), card?.querySelector('.card-status')?.textContent));
    };
    look();
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    window.barsSeen = seen;
  });
}

// One bar for the whole install: on the banner and on the card, from the
// download on until it went, the fill never shrank while it showed the
// download, the bar slid only in "Verifying" and "Installing", and the
// unpacked part inside it only grew; "Installing" showed the unpack inside.
async function expectOneBar() {
  const seen = await page.evaluate(() => window.barsSeen);
  for (const [where, states] of Object.entries(seen)) {
    const shown = states.slice(0, states.indexOf(null) === -1 ? undefined : states.indexOf(null));
    const trail = JSON.stringify(shown);
    assert.ok(shown.length > 1, `${where}: ${trail}`);
    let fill = 0;
    for (let i = 0; i < shown.length; i++) {
      const s = shown[i];
      if (s.sliding) assert.ok(s.label === 'Verifying' || s.label === 'Installing', `${where} slid: ${trail}`);
      else {
        assert.ok(s.inner <= s.fill && s.fill >= fill, `${where}: ${trail}`);
        fill = s.fill;
      }
      if (i > 0) assert.ok(s.inner >= shown[i - 1].inner, `${where} went back: ${trail}`);
    }
    assert.ok(
      shown.some((s) => s.label === 'Installing' && s.inner > 0),
      `${where}: no unpack shown while installing: ${trail}`,
    );
  }
}

async function waitFor(what, check, ms = 15_000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function filesUnder(dir, prefix = '') {
  const out = [];
  for (const e of await readdir(dir, { withFileTypes: true })) {
    if (e.isDirectory()) out.push(...(await filesUnder(join(dir, e.name), `${prefix}${e.name}/`)));
    else out.push(`${prefix}${e.name}`);
  }
  return out.sort();
}

test('the library shows the featured banner and every game as a card with its status', FLOW, async () => {
  const b = banner();
  await b.getByText('Featured', { exact: true }).waitFor();
  assert.equal(await b.locator('h1').innerText(), 'Ember Trail');
  assert.equal(await b.locator('.tagline').innerText(), 'Follow the last spark home.');
  // Install with the build's size in smaller type.
  assert.equal(await b.locator('.btn-size').innerText(), kb(emberSize));
  await expectCard('Ember Trail', 'Not installed', 'muted');
  await expectCard('Tiny Orbit', 'Not installed', 'muted');
  await expectCard('Quiet Harbor', 'Coming soon', 'muted');
  assert.deepEqual(await page.locator('.card-name').allInnerTexts(), ['Ember Trail', 'Tiny Orbit', 'Quiet Harbor']);
  await libraryShot('library-overview');
  assert.deepEqual(await rig.axe(), []);

  // The banner opens the featured game; a game without a build offers nothing.
  await b.click({ position: { x: 900, y: 40 } });
  await page.getByRole('heading', { level: 1, name: 'Ember Trail' }).waitFor();
  assert.equal(await eyebrow(), 'Not installed');
  assert.deepEqual(await rig.axe(), []);
  await openGame('Quiet Harbor');
  assert.equal(await eyebrow(), 'Coming soon');
  assert.equal(await button('Not available on this computer yet').isDisabled(), true);
  assert.deepEqual(rig.errors, []);
});

test('a game page shows beside Install what the game takes on disk, asked once, without moving the button', FLOW, async () => {
  const expected = `${bytesText(await unpackedSize('tiny-orbit', '1.0'))} on disk`;
  // Every game_install_size the page sends is noted; Tiny Orbit's is held
  // until the button has been measured, so the text's arrival can be watched.
  const asked = [];
  let release;
  const held = new Promise((r) => (release = r));
  let sent;
  const askedForTiny = new Promise((r) => (sent = r));
  const hold = async (route) => {
    const body = route.request().postDataJSON();
    if (body?.cmd === 'game_install_size') {
      asked.push(body.args.slug);
      if (body.args.slug === 'tiny-orbit') {
        sent();
        await held;
      }
    }
    return route.fallback();
  };
  await page.route('**/invoke', hold);
  try {
    await openGame('Tiny Orbit');
    const install = button('Install', hero());
    const size = hero().locator('.disk-size');
    await askedForTiny;
    const before = await install.boundingBox();
    assert.equal(await size.count(), 0, 'nothing shows while the size is unknown');
    release();
    await size.waitFor();
    assert.equal(await size.innerText(), expected);
    assert.deepEqual(await install.boundingBox(), before, 'the button stays where it was');
    const box = await size.boundingBox();
    assert.ok(box.x >= before.x + before.width, 'the size sits right of the button');
    assert.ok(box.y >= before.y && box.y + box.height <= before.y + before.height, 'on the button\'s line');
    await rig.shot('game-install-size');

    // Shown again, on the page opened anew and beside the banner's Install: asked no more.
    await toLibrary();
    await banner().getByRole('button', { name: /^Install/ }).waitFor();
    await openGame('Tiny Orbit');
    await size.waitFor();
    assert.equal(await size.innerText(), expected);
    assert.deepEqual(asked, ['tiny-orbit']);
  } finally {
    release();
    await page.unroute('**/invoke', hold);
  }
  assert.deepEqual(rig.errors, []);
});

test('a running game holds its update at "Update ready" until it exits, then the update lands', FLOW, async () => {
  await openGame('Tiny Orbit');
  await button('Install', hero()).click();
  await toast('Tiny Orbit is ready to play.');
  // The job's entry goes once the back end's pending downloads are read again.
  await button('Play', hero()).click();
  assert.equal(await eyebrow(), 'Installed');
  await waitFor('the game to run', async () => (await rig.runningGames()).length === 1);

  assert.deepEqual(await rig.control('games/offer', { slug: 'tiny-orbit', version: '1.1' }), { ok: true });
  await toLibrary();
  await button('Refresh').click();
  // The refresh starts the update by itself, and the game holds it.
  await toast('Updating Tiny Orbit to 1.1…');
  await expectCard('Tiny Orbit', 'Update ready', 'gold');
  await openGame('Tiny Orbit');
  const panel = hero().locator('.install-panel');
  await panel.locator('[role=progressbar][aria-label="Update ready"]').waitFor();
  assert.deepEqual(await barOf(panel), {
    label: 'Update ready',
    percent: 100,
    text: 'Close Tiny Orbit to install it',
    muted: false,
  });
  assert.deepEqual(await panel.getByRole('button').evaluateAll((els) => els.map((e) => e.title)), ['Cancel download']);
  assert.equal(await page.locator('.detail-row', { hasText: 'Installed version' }).locator('dd').innerText(), '1.0');
  assert.ok(!existsSync(join(games(), 'tiny-orbit', 'assets/comets.txt')), 'no file of 1.1 lands while the game runs');
  await rig.shot('game-update-ready');

  // A long name gives way in the instruction; its end stays whole.
  const longName = 'Tiny-Orbit-and-the-Extraordinarily-Long-Winded-Chronicle-of-Its-Seven-Sleepless-Moons';
  await rig.control('games/describe', { slug: 'tiny-orbit', name: longName });
  await toLibrary();
  await button('Refresh').click();
  await page.locator('.section-head button:not([disabled])').waitFor();
  await openGame(longName);
  const after = panel.locator('.bar-text.quoted .keep').last();
  assert.equal(await after.innerText(), ' to install it');
  const kept = await after.evaluate((el) => {
    const line = el.closest('.bar-line').getBoundingClientRect();
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.right <= line.right + 0.5 && el.scrollWidth <= el.clientWidth;
  });
  assert.ok(kept, '" to install it" is cut');
  assert.equal(await panel.locator('.bar-text').getAttribute('title'), `Close ${longName} to install it`);
  await rig.shot('game-update-ready-long-name');
  await rig.control('games/describe', { slug: 'tiny-orbit', name: 'Tiny Orbit' });
  await toLibrary();
  await button('Refresh').click();
  await openGame('Tiny Orbit');

  // Cancelling the held update leaves the game on 1.0 with the update on
  // offer, and Play beside it.
  await button('Cancel download', panel).click();
  await button('Update to 1.1', hero()).waitFor();
  assert.equal(await eyebrow(), 'Update available');
  assert.match(await button('Play', hero()).getAttribute('class'), /\bsecondary\b/);
  await toLibrary();
  await expectCard('Tiny Orbit', 'Update available', 'gold');
  await libraryShot('library-update-available');

  // An update that cannot download says which game it was, and 1.0 still plays.
  await rig.stopGames();
  await waitFor('the game to end', async () => (await rig.runningGames()).length === 0);
  await rig.control('archives/fault', { slug: 'tiny-orbit', status: 503 });
  await openGame('Tiny Orbit');
  await button('Update to 1.1', hero()).click();
  await toast('Tiny Orbit: ');
  await button('Update to 1.1', hero()).waitFor();
  await button('Play', hero()).click();
  await waitFor('1.0 to run', async () => (await rig.runningGames()).length === 1);
  assert.deepEqual(await rig.axe(), []);
  await rig.control('archives/clear');
  await dismissToast();

  await openGame('Tiny Orbit');
  await button('Update to 1.1', hero()).click();
  await panel.locator('[role=progressbar][aria-label="Update ready"]').waitFor({ timeout: 30_000 });
  await rig.stopGames();
  await toast('Tiny Orbit is ready to play.');
  await button('Verify files').waitFor();
  assert.equal(await eyebrow(), 'Installed');
  assert.equal(await page.locator('.detail-row', { hasText: 'Installed version' }).locator('dd').innerText(), '1.1');
  assert.deepEqual(await filesUnder(join(games(), 'tiny-orbit')), ['assets/comets.txt', 'assets/stars.txt', 'tiny-orbit']);
  await rig.shot('game-updated');
  assert.deepEqual(rig.errors, []);
});

test('verify toasts an intact game as OK and repairs a flipped and a deleted file', FLOW, async () => {
  const folder = join(games(), 'tiny-orbit');
  const count = (await filesUnder(folder)).length;
  await openGame('Tiny Orbit');
  await button('Verify files').click();
  await toast(`All ${count} files of Tiny Orbit are OK.`);

  const stars = join(folder, 'assets/stars.txt');
  const comets = join(folder, 'assets/comets.txt');
  const original = { stars: await readFile(stars), comets: await readFile(comets) };
  const flipped = Buffer.from(original.stars);
  flipped[10] ^= 0x20; // same size, other bytes: only the checksum can tell
  await writeFile(stars, flipped);
  await rm(comets);

  // A new toast replaces the old one at once, so wait for the old one to go first.
  await dismissToast();
  await button('Verify files').click();
  await toast(`Tiny Orbit: 2 of ${count} files were repaired.`);
  await rig.shot('game-verify-repaired');
  assert.ok((await readFile(stars)).equals(original.stars), 'stars.txt is restored');
  assert.ok((await readFile(comets)).equals(original.comets), 'comets.txt is restored');
  assert.equal(await eyebrow(), 'Installed');
});

test('install shows live progress, and pause, resume and cancel steer the download', FLOW, async () => {
  // About 32 KiB/s: the archive takes half a minute, long enough to watch.
  await rig.control('archives/fault', { slug: 'ember-trail', rate: 32768, downloads_only: true });
  await toLibrary();
  // From the keyboard: the focus stays on the control that replaces the pressed one.
  await banner().getByRole('button', { name: /^Install/ }).focus();
  await page.keyboard.press('Enter');
  const first = await barPast('.banner', 'Downloading', 0);
  // The click inside the action control did not open the game page.
  assert.equal(await page.locator('.section-head').count(), 1);
  await focusIs('Pause download');
  // How far and how long still, then the figures: the first event may come
  // before a rate can be measured; later ones carry it.
  const panel = banner().locator('.install-panel');
  const figures = (rate) => new RegExp(`^[\\d.]+ KB of ${kb(emberSize).replace('.', '\\.')}${rate}$`);
  assert.match((await downloadLines(panel)).sub, figures('( · [\\d.]+ KB/s)?'));
  const later = await barPast('.banner', 'Downloading', first.percent + 1);
  assert.match(later.text, /^\d+ (s|min) left$/);
  const lines = await downloadLines(panel);
  assert.match(lines.sub, figures(' · [\\d.]+ KB/s'));
  assert.match(lines.percentText, /^\d+%$/);
  assert.ok(Math.abs(Number.parseInt(lines.percentText) - later.percent) <= 1, `${lines.percentText} vs ${later.percent}`);
  // What the back end has unpacked already shows inside the downloaded part.
  await page.waitForFunction(
    () => {
      const scale = (el) => Number(/scaleX\(([\d.e-]+)\)/.exec(el?.style.transform ?? '')?.[1] ?? NaN);
      const inner = scale(document.querySelector('.banner .bar-inner'));
      return inner > 0 && inner <= scale(document.querySelector('.banner .bar-fill'));
    },
    null,
    { timeout: 30_000 },
  );
  await expectCard('Ember Trail', 'Downloading', 'gold');
  assert.match(await card('Ember Trail').locator('.card-progress-text').innerText(), /^\d+% · \d+ (s|min) left$/);
  // The window's title carries the percentage while the download runs.
  assert.match(await page.title(), /^\d+% · Orvane$/);
  assert.equal(await page.locator('.nav-item .badge').innerText(), '1');
  await expectCard('Tiny Orbit', 'Installed', 'green');
  assert.deepEqual(await rig.axe(), []);
  await libraryShot('library-downloading');

  // The screenshot's click on the toast took the focus; back to Pause, from the keyboard.
  await button('Pause download', panel).focus();
  await page.keyboard.press('Enter');
  await panel.locator('[role=progressbar][aria-label="Paused"]').waitFor();
  await focusIs('Resume download');
  const paused = await barOf(panel);
  assert.equal(paused.muted, true);
  assert.deepEqual(await panel.getByRole('button').evaluateAll((els) => els.map((e) => e.title)), [
    'Resume download',
    'Cancel download',
  ]);
  await expectCard('Ember Trail', 'Paused', 'gold');
  assert.equal(await page.title(), 'Orvane');
  await libraryShot('library-paused');

  await button('Resume download', panel).focus();
  await page.keyboard.press('Enter');
  const resumed = await barPast('.banner', 'Downloading', paused.percent);
  assert.ok(resumed.percent < 100);
  await focusIs('Pause download');

  // Cancel asks first; its Discard stands apart from Pause and Cancel, and
  // Keep (where Cancel was) takes the focus.
  const pauseBox = await button('Pause download', panel).boundingBox();
  const cancelBox = await button('Cancel download', panel).boundingBox();
  await button('Cancel download', panel).click();
  const ask = banner().getByRole('alertdialog', { name: /^Cancel and discard [\d.]+ KB downloaded\?$/ });
  await ask.waitFor();
  await focusIs('Keep');
  const discardBox = await button('Discard', ask).boundingBox();
  const clear = (a, b) => a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
  assert.ok(clear(discardBox, pauseBox) && clear(discardBox, cancelBox), JSON.stringify({ discardBox, pauseBox, cancelBox }));
  assert.deepEqual(await rig.axe(), []);
  await rig.shot('library-cancel-asks');
  // Keep: the download goes on, and the focus is back on Cancel.
  await page.keyboard.press('Enter');
  await ask.waitFor({ state: 'detached' });
  await focusIs('Cancel download');
  await barPast('.banner', 'Downloading', resumed.percent);

  await page.keyboard.press('Enter');
  await ask.waitFor();
  await button('Discard', ask).click();
  await banner().getByRole('button', { name: /^Install/ }).waitFor();
  await expectCard('Ember Trail', 'Not installed', 'muted');
  assert.equal(await page.title(), 'Orvane');
  await waitFor('the partial download to go', async () => !existsSync(join(games(), '.ember-trail.download')));
  assert.deepEqual((await rig.invoke('downloads_pending')).ok, {});
  await rig.control('archives/clear');

  // A download cut off by the network stays on disk as an interrupted one.
  await rig.control('archives/fault', { slug: 'ember-trail', cut_after: 300_000, times: 1, downloads_only: true });
  await banner().getByRole('button', { name: /^Install/ }).click();
  await toast("Ember Trail: Can't reach Orvane. Check your internet connection and try again.");
  await expectCard('Ember Trail', 'Download interrupted', 'grey');
  const interrupted = await barOf(panel);
  assert.deepEqual(interrupted, {
    label: 'Download interrupted',
    percent: Math.round((300_000 / emberSize) * 100),
    text: `${kb(300_000)} of ${kb(emberSize)}`,
    muted: true,
  });
  await libraryShot('library-interrupted');
});

test('uninstall asks first: Keep leaves the game, Uninstall removes it', FLOW, async () => {
  const folder = join(games(), 'tiny-orbit');
  await openGame('Tiny Orbit');
  await button('Uninstall').focus();
  await page.keyboard.press('Enter');
  const box = page.getByRole('alertdialog', { name: 'Uninstall Tiny Orbit?' });
  await box.waitFor();
  // The box takes the focus on its safe choice, and Keep gives it back.
  await focusIs('Keep');
  assert.deepEqual(await rig.axe(), []);
  await rig.shot('game-uninstall-confirm');
  await page.keyboard.press('Enter');
  await box.waitFor({ state: 'detached' });
  await focusIs('Uninstall');
  assert.ok(existsSync(folder));
  assert.ok('tiny-orbit' in (await rig.invoke('games_installed')).ok);

  // Opening the page anew closes a box left open.
  await button('Uninstall').click();
  await box.waitFor();
  await openGame('Tiny Orbit');
  assert.equal(await box.count(), 0);

  await button('Uninstall').click();
  await button('Uninstall', box).click();
  await toast('Tiny Orbit was uninstalled.');
  await button('Install', hero()).waitFor();
  // The game's tools are gone; the focus is on what the page offers now.
  await page.waitForFunction(() => document.activeElement?.textContent?.trim().startsWith('Install'));
  assert.equal(await eyebrow(), 'Not installed');
  assert.ok(!existsSync(folder));
  assert.ok(!('tiny-orbit' in (await rig.invoke('games_installed')).ok));
});

test('a download cut short by a dev host restart resumes by itself after the reload and completes', FLOW, async () => {
  // Slow for the press that resumes it, so the host can be stopped mid-way...
  await rig.control('archives/fault', { slug: 'ember-trail', rate: 32768, times: 1, downloads_only: true });
  await rig.control('archives/downloads/clear');
  await toLibrary();
  await button('Resume download', banner()).click();
  const before = await barPast('.banner', 'Downloading', Math.round((300_000 / emberSize) * 100) + 2);
  await rig.stopHost();
  const partial = join(games(), '.ember-trail.download', 'build.zip');
  const kept = (await readFile(partial)).length;
  assert.ok(Math.round((kept / emberSize) * 100) >= before.percent, `the partial archive keeps what was shown (${kept})`);

  // ...and a little slower than the wire after it, so the resumed download can be seen.
  await rig.control('archives/fault', { slug: 'ember-trail', rate: 131072, times: 1, downloads_only: true });
  await rig.startHost();
  // The old page, still talking to the stopped host, goes first: its errors are not the new one's.
  await page.goto('about:blank');
  rig.errors.length = 0;
  await page.goto(rig.pageUrl);
  // The dev host keeps the session token in memory only, so the new one asks again.
  await rig.signIn();
  // Nothing is pressed from here on: the library starts the download itself.
  await barPast('.banner', 'Downloading', Math.floor((kept / emberSize) * 100) - 1);
  await watchBars();
  await libraryShot('library-resumed-after-restart');
  await toast('Ember Trail is ready to play.');
  await expectCard('Ember Trail', 'Installed', 'green');
  await expectOneBar();

  // Each install first reads the archive's directory by small ranged reads;
  // the downloads are the requests for the archive to its end.
  const downloads = (await rig.control('archives/downloads')).filter(
    (d) => d.range === '' || /^bytes=\d+-$/.test(d.range),
  );
  const last = downloads.at(-1);
  assert.equal(downloads.length, 2);
  assert.equal(downloads[0].range, 'bytes=300000-');
  assert.equal(last.range, `bytes=${kept}-`);
  assert.equal(last.status, 206);
  assert.equal(last.complete, true);
  assert.ok(!existsSync(join(games(), '.ember-trail.download')));
  assert.ok(existsSync(join(games(), 'ember-trail', 'bin', 'ember-trail')));
  assert.deepEqual(rig.errors, []);
});

test('a game that cannot fit fails before its download and says so on its page', FLOW, async () => {
  // A launcher that must leave more free than any disk holds: no game fits.
  await rig.stopHost();
  await rig.startHost(rig.website, ['--keep-free', String(2 ** 60)]);
  // The old page, still talking to the stopped host, goes first: its errors are not the new one's.
  await page.goto('about:blank');
  rig.errors.length = 0;
  await page.goto(rig.pageUrl);
  await rig.signIn();
  await openGame('Tiny Orbit');
  // The size beside Install is still known: only what may be written is held back.
  await hero().locator('.disk-size').waitFor();
  await rig.control('archives/downloads/clear');
  await button('Install', hero()).click();
  const alert = hero().getByRole('alert');
  await alert.waitFor();
  const unit = '[\\d.]+ (B|KB|MB|GB|TB)';
  assert.match(await alert.innerText(), new RegExp(`^Not enough disk space: ${unit} needed, ${unit} free\\.$`));
  await toast('Not enough disk space');
  await button('Install', hero()).waitFor();
  await rig.shot('game-no-space');
  // Only the reads of the archive's directory went out, no download.
  const requests = await rig.control('archives/downloads');
  assert.ok(requests.length > 0 && requests.length <= 3, JSON.stringify(requests));
  assert.ok(requests.every((d) => d.range !== '' && !/^bytes=\d+-$/.test(d.range)), JSON.stringify(requests));
  assert.ok(!existsSync(join(games(), '.tiny-orbit.download', 'build.zip')));
  assert.deepEqual(rig.errors, []);
});
