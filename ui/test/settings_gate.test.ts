import { describe, expect, it } from 'vitest';
import { VersionGate } from '../src/models/gate';
import { SettingsPage } from '../src/models/settings';
import { FakeBackend, flush, focusSource } from './fake';

describe('download limit', () => {
  async function page(stored: number | 'fail') {
    const backend = new FakeBackend();
    backend.handlers.app_info = () => ({ version: '1.0.9', platform: 'windows', website: 'https://orvane.example' });
    backend.handlers.settings_get = () =>
      stored === 'fail' ? Promise.reject({ code: 'io', message: 'x' }) : { download_limit_mbps: stored };
    backend.handlers.settings_set_download_limit = ({ mbps }) =>
      (mbps as number) > 10000
        ? Promise.reject({ code: 'invalid', message: 'Choose a limit up to 10000 Mbps.' })
        : { download_limit_mbps: mbps };
    const model = new SettingsPage(backend.invoke);
    await model.load();
    await flush();
    return { backend, model, sent: () => backend.named('settings_set_download_limit').map((c) => c.args.mbps) };
  }

  it('loads the stored limit into the field, and an unknown limit counts as off', async () => {
    expect((await page(25)).model.state).toMatchObject({ limit: 25, limitText: '25' });
    expect((await page(0)).model.state).toMatchObject({ limit: 0, limitText: '' });
    expect((await page('fail')).model.state).toMatchObject({ limit: 0, limitText: '' });
  });

  it('switch on with an empty field applies 50; off applies 0 and empties the field', async () => {
    const { model, sent } = await page(0);
    await model.switchTo(true);
    expect(model.state).toMatchObject({ limit: 50, limitText: '50' });
    await model.switchTo(false);
    expect(model.state).toMatchObject({ limit: 0, limitText: '' });
    expect(sent()).toEqual([50, 0]);
  });

  it.each(['0', '-4', 'abc', '', '   ', '0.4', 'Infinity'])('leaving the field with %j restores the limit without a call', async (text) => {
    const { model, sent } = await page(25);
    model.type(text);
    await model.commit();
    expect(model.state.limitText).toBe('25');
    expect(sent()).toEqual([]);
  });

  it('rounds 37.6 to 38, skips an unchanged value, and keeps everything on a refusal', async () => {
    const { model, sent } = await page(25);
    model.type('37.6');
    await model.commit();
    model.type('38');
    await model.commit();
    expect(sent()).toEqual([38]);
    model.type('20000');
    await model.commit();
    expect(model.state).toMatchObject({ limit: 38, limitText: '20000', limitError: 'Choose a limit up to 10000 Mbps.' });
    await model.chip(100);
    expect(model.state).toMatchObject({ limit: 100, limitText: '100', limitError: null });
  });
});

describe('version gate', () => {
  function gate() {
    const backend = new FakeBackend();
    const focus = focusSource();
    const model = new VersionGate({ invoke: backend.invoke, listen: backend.listen, onFocus: focus.onFocus, now: () => 0 });
    return { backend, focus, model };
  }

  it('starts in checking and opens on allowed; a burst of focus events runs one check', async () => {
    const { backend, focus, model } = gate();
    model.start();
    expect(model.state.view.kind).toBe('checking');
    for (let i = 0; i < 5; i++) focus.focus();
    expect(backend.named('version_check').length).toBe(1);
    backend.last('version_check').resolve({ status: 'allowed' });
    await flush();
    expect(model.state).toMatchObject({ view: { kind: 'allowed' }, hasBeenAllowed: true });
    focus.focus();
    expect(backend.named('version_check').length).toBe(2);
  });

  it('shows the offline screen on any failure, the bridge refusal of an unknown command included', async () => {
    const { backend, model } = gate();
    backend.handlers.version_check = () => Promise.reject('command version_check not found');
    model.start();
    await flush();
    expect(model.state.view).toEqual({ kind: 'connection_error' });
    backend.handlers.version_check = () => ({ status: 'allowed' });
    await model.check();
    expect(model.state.view.kind).toBe('allowed');
  });

  it('shows a check on its way, and a retry that fails again as a new failure with its time', async () => {
    const backend = new FakeBackend();
    const focus = focusSource();
    let now = 1000;
    const model = new VersionGate({ invoke: backend.invoke, listen: backend.listen, onFocus: focus.onFocus, now: () => now });
    model.start();
    expect(model.state.checking).toBe(true);
    backend.last('version_check').reject({ code: 'network', message: 'x' });
    await flush();
    expect(model.state).toMatchObject({ view: { kind: 'connection_error' }, checking: false, failures: 1, lastFailure: 1000 });

    now = 5000;
    void model.check();
    expect(model.state).toMatchObject({ checking: true, failures: 1 });
    backend.last('version_check').reject({ code: 'network', message: 'x' });
    await flush();
    expect(model.state).toMatchObject({ checking: false, failures: 2, lastFailure: 5000 });

    void model.check();
    backend.last('version_check').resolve({ status: 'allowed' });
    await flush();
    expect(model.state).toMatchObject({ view: { kind: 'allowed' }, checking: false, failures: 0, lastFailure: null });
  });

  it('asks for a manual download when no installer is offered', async () => {
    const { backend, model } = gate();
    backend.handlers.version_check = () => ({ status: 'update_required', latest_version: '1.1.0', can_update: false });
    model.start();
    await flush();
    expect(model.state.view).toEqual({
      kind: 'update',
      version: '1.1.0',
      canUpdate: false,
      running: false,
      error: null,
      manual: true,
    });
    expect(backend.named('update_install')).toEqual([]);
  });

  it('installs by itself, skips checks while installing, and offers Try again after a failure', async () => {
    const { backend, focus, model } = gate();
    backend.handlers.version_check = () => ({ status: 'update_required', latest_version: '1.1.0', can_update: true });
    model.start();
    await flush();
    expect(model.state.view).toMatchObject({ kind: 'update', running: true, version: '1.1.0' });
    backend.emit('update-progress', { phase: 'downloading', downloaded: 5, total: 10 });
    expect(model.state.progress).toEqual({ phase: 'downloading', downloaded: 5, total: 10 });
    for (let i = 0; i < 3; i++) focus.focus();
    await model.install('1.1.0');
    expect(backend.named('version_check').length).toBe(1);
    expect(backend.named('update_install').length).toBe(1);

    backend.last('update_install').reject({ code: 'corrupted', message: 'The update download was damaged. Please try again.' });
    await flush();
    expect(model.state.view).toEqual({
      kind: 'update',
      version: '1.1.0',
      canUpdate: true,
      running: false,
      error: 'The update download was damaged. Please try again.',
      manual: false,
    });
    // Focus after a failed install asks again and, still offered, installs again with a fresh bar.
    focus.focus();
    await flush();
    expect(backend.named('update_install').length).toBe(2);
    expect(model.state.progress).toBeNull();
  });

  it('lays the gate over the interface after it was allowed once', async () => {
    const { backend, focus, model } = gate();
    backend.handlers.version_check = () => ({ status: 'allowed' });
    model.start();
    await flush();
    backend.handlers.version_check = () => Promise.reject({ code: 'network', message: 'x' });
    focus.focus();
    await flush();
    expect(model.state).toMatchObject({ view: { kind: 'connection_error' }, hasBeenAllowed: true });
  });
});
