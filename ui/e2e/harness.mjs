// Starts the real dev service and dev host on loopback and a headless Chromium
// on the page, for one test file; stop() ends all of them.
import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, readFile, readdir, readlink, realpath, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = resolve(process.env.ORVANE_BUILD_DIR || join(repo, 'build/default'));
export const shotDir = join(buildDir, 'ui-screenshots');
const axeScript = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

// Runs a program and resolves with the first line matching `pattern` on its stdout.
function startProgram(file, args, pattern, env = {}) {
  const child = spawn(file, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  return new Promise((resolveStart, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${file} printed no address: ${stderr}`)), 15000);
    lines.on('line', (line) => {
      const m = line.match(pattern);
      if (m) {
        clearTimeout(timer);
        resolveStart({ child, match: m[1] });
      }
    });
    child.on('exit', (code) => reject(new Error(`${file} ended with ${code}: ${stderr}`)));
  });
}

function stopProgram(child) {
  if (!child || child.exitCode !== null) return Promise.resolve();
  return new Promise((done) => {
    child.once('exit', done);
    child.kill('SIGTERM');
    setTimeout(() => child.kill('SIGKILL'), 3000).unref();
  });
}

export class Rig {
  constructor() {
    this.children = {};
    this.shots = [];
  }

  // The dev service that stands for the Orvane service.
  async startService() {
    this.root ??= await mkdtemp(join(tmpdir(), 'orvane-e2e-'));
    await mkdir(join(this.root, 'service'), { recursive: true });
    const { child, match } = await startProgram(
      join(buildDir, 'orvane-devservice'),
      ['--port', '0', '--data', join(this.root, 'service')],
      /serving (http:\/\/\S+)/,
    );
    this.children.service = child;
    this.website = match;
    return match;
  }

  // The launcher's back end and interface, served to the browser. Starting it
  // again keeps its data folder, as a restarted launcher would.
  // `options`: more of the dev host's own options.
  async startHost(website = this.website, options = []) {
    await mkdir(join(this.root, 'launcher'), { recursive: true });
    // BROWSER=true: the links the launcher opens go nowhere on a test machine.
    // The sample games it starts stay until stopGames() (or stop()) ends them.
    const { child, match } = await startProgram(
      join(buildDir, 'orvane-devhost'),
      ['--website', website, '--data-dir', join(this.root, 'launcher'), '--port', '0', ...options],
      /^(http:\/\/127\.0\.0\.1:\d+\/\?token=\w+)/,
      { BROWSER: 'true', ORVANE_SAMPLE_GAME_SECONDS: '600' },
    );
    this.children.host = child;
    this.pageUrl = match;
    return match;
  }

  async stopHost() {
    await stopProgram(this.children.host);
    this.children.host = undefined;
  }

  async openBrowser({ reducedMotion = 'no-preference' } = {}) {
    this.profile = await mkdtemp(join(tmpdir(), 'orvane-chromium-'));
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: process.env.ORVANE_CHROMIUM || '/usr/bin/chromium',
      headless: true,
      viewport: { width: 1280, height: 800 },
      reducedMotion,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    this.page = this.context.pages()[0] ?? (await this.context.newPage());
    this.errors = [];
    this.page.on('pageerror', (e) => this.errors.push(e.message));
    this.page.on('console', (m) => {
      if (m.type() === 'error') this.errors.push(m.text());
    });
    return this.page;
  }

  // Signs in through the real device link, as a user would, from the start view.
  async signIn() {
    const page = this.page;
    await page.getByRole('button', { name: 'Sign in with Orvane' }).click({ timeout: 15000 });
    await page.locator('.code-box').first().waitFor();
    const code = (await page.locator('.code-box').allInnerTexts()).join('');
    await this.control('link', { code, state: 'approve' });
    await page.getByText('Signed in', { exact: true }).waitFor({ timeout: 15000 });
  }

  // The launcher's data folder, where it keeps the games it installs.
  get dataDir() {
    return join(this.root, 'launcher');
  }

  // Process ids of the games running from this rig's folders.
  async runningGames() {
    const pids = [];
    const root = await realpath(this.root);
    for (const name of await readdir('/proc')) {
      if (!/^\d+$/.test(name)) continue;
      const exe = await readlink(`/proc/${name}/exe`).catch(() => '');
      if (exe.startsWith(root + '/')) pids.push(Number(name));
    }
    return pids;
  }

  // Ends every game started from this rig's folders, as a player closing them.
  async stopGames() {
    if (!this.root) return;
    for (const pid of await this.runningGames()) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
  }

  // A switch of the dev service (/control/NAME).
  async control(name, body = {}) {
    const res = await fetch(`${this.website}/control/${name}`, { method: 'POST', body: JSON.stringify(body) });
    const json = await res.json();
    if (!res.ok) throw new Error(`control ${name}: ${JSON.stringify(json)}`);
    return json;
  }

  // Makes the service's version endpoint name `version`, optionally with an installer.
  async serveVersion(body) {
    await this.control('fault', {
      path: '/api/apps/orvane-desktop/version.php',
      status: 200,
      body,
      content_type: 'application/json',
    });
  }

  // The launcher's verdict on its own version: 'allowed', 'offline', or
  // { latest_version, installer } for an update. Given by the dev service's
  // version endpoint; while the dev service has no such endpoint yet, the page's
  // version_check call alone is answered here in its place.
  async setVerdict(verdict) {
    this.verdict = verdict;
    const probe = await fetch(`${this.website}/api/apps/orvane-desktop/version.php`);
    this.verdictStandIn = probe.status === 404;
    if (this.verdictStandIn) return this.routeVerdict();
    if (verdict === 'offline') return this.control('fault', { path: '/api/apps/orvane-desktop/version.php', status: 503, body: '' });
    const body = verdict === 'allowed' ? { latest_version: '1.0.9' } : { latest_version: verdict.latest_version };
    // Offered under the launcher's own platform, as the service names it.
    const platform = process.platform === 'win32' ? 'windows' : process.platform;
    if (verdict !== 'allowed' && verdict.installer) body.downloads = { [platform]: verdict.installer };
    await this.control('faults/clear');
    return this.serveVersion(body);
  }

  async routeVerdict() {
    if (this.routed || !this.page) return;
    this.routed = true;
    await this.page.route('**/invoke', async (route) => {
      const body = route.request().postDataJSON();
      if (body?.cmd !== 'version_check') return route.continue();
      const v = this.verdict;
      const answer =
        v === 'offline'
          ? { err: { code: 'network', message: 'An Internet connection is required. Check your connection and try again.' } }
          : v === 'allowed'
            ? { ok: { status: 'allowed' } }
            : { ok: { status: 'update_required', latest_version: v.latest_version, can_update: !!v.installer } };
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
    });
  }

  // A command sent to the dev host directly, as the page would.
  async invoke(cmd, args = {}) {
    const url = new URL(this.pageUrl);
    const res = await fetch(`${url.origin}/invoke`, {
      method: 'POST',
      headers: { 'X-Orvane-Token': url.searchParams.get('token'), 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args }),
    });
    return res.json();
  }

  // Window focus, as the window gives it when the user comes back.
  async focusWindow() {
    await this.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  }

  // The accessibility check of the screen as it stands: the serious and
  // critical findings of axe's WCAG 2 A and AA rules (text contrast among them),
  // each as "rule: target", for a deepEqual against [].
  async axe() {
    // Evaluated rather than added as a script: the page's policy allows no inline script.
    if (!(await this.page.evaluate(() => typeof window.axe === 'object'))) await this.page.evaluate(await readFile(axeScript, 'utf8'));
    const violations = await this.page.evaluate(async () => {
      // Colours are measured once fades and transitions have ended.
      const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
      await Promise.all(finite.map((a) => a.finished.catch(() => undefined)));
      const result = await window.axe.run(document, {
        runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
        resultTypes: ['violations'],
      });
      return result.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(' ')) }));
    });
    return violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .flatMap((v) => v.targets.map((t) => `${v.id}: ${t}`));
  }

  async shot(name) {
    await mkdir(shotDir, { recursive: true });
    const path = join(shotDir, `${name}.png`);
    await this.page.screenshot({ path, animations: 'disabled' });
    this.shots.push(path);
    return path;
  }

  async stop() {
    await this.context?.close().catch(() => undefined);
    await stopProgram(this.children.host);
    await stopProgram(this.children.service);
    await this.stopGames();
    if (this.profile) await rm(this.profile, { recursive: true, force: true });
    if (this.root) await rm(this.root, { recursive: true, force: true });
  }
}
