// Drives the bridge from the page side and reports what it saw through the
// "report" command; the C++ test judges it.
(async () => {
  const { invoke, listen, hostKind } = orvaneTransport;
  const results = {};
  const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
  const until = async (check, ms) => {
    for (const end = Date.now() + ms; !check() && Date.now() < end; ) await new Promise((r) => setTimeout(r, 20));
  };

  try {
    results.host = hostKind();
    results.location = location.href;
    results.inline_ran = window.inlineRan === true;

    results.echo = await settle(invoke('echo', { text: 'quote " backslash \\ é ✓ \u2028 end' }));
    results.fail = await settle(invoke('fail'));
    results.unknown = await settle(invoke('no_such_command'));
    results.missing = await settle(invoke('needs_slug', {}));
    results.later = await settle(invoke('later', { text: 'from a task' }));
    // Two calls in flight at once are answered each with its own result.
    const [slow, quick] = await Promise.all([
      settle(invoke('later', { text: 'slow' })),
      settle(invoke('echo', { text: 'quick' })),
    ]);
    results.overlap = [slow, quick];

    const got = [];
    const other = [];
    const unlisten = listen('test-event', (p) => got.push(p));
    listen('other-event', (p) => other.push(p));
    results.emit = await settle(invoke('emit', { count: 3 }));
    await until(() => got.length >= 3 && other.length >= 1, 5000);
    results.events = got.slice();
    unlisten();
    await settle(invoke('emit', { count: 2 }));
    await until(() => other.length >= 2, 5000);
    results.other_events = other.slice();
    results.events_after_unlisten = got.length;

    const page = await fetch('index.html');
    results.page_headers = {
      status: page.status,
      csp: page.headers.get('content-security-policy'),
      type: page.headers.get('content-type'),
    };
    results.missing_file_status = (await fetch('no-such-file.js')).status;
  } catch (e) {
    results.crashed = String(e && e.stack ? e.stack : e);
  }
  await invoke('report', { results });
})();
