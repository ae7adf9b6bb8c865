// Placeholder interface: shows which launcher answers, over the dev host's channel.
(async () => {
  const status = document.getElementById('status');
  const token = new URLSearchParams(location.search).get('token');
  try {
    const res = await fetch('/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Orvane-Token': token },
      body: JSON.stringify({ cmd: 'app_info', args: {} }),
    });
    const body = await res.json();
    status.textContent = body.ok ? `Launcher ${body.ok.version} (${body.ok.platform}) for ${body.ok.website}` : String(body.err);
  } catch (e) {
    status.textContent = 'The launcher does not answer.';
  }
})();
