// Placeholder interface: shows which launcher answers, through the same
// transport the interface uses (window message channel or dev host HTTP).
(async () => {
  const status = document.getElementById('status');
  try {
    const info = await orvaneTransport.invoke('app_info');
    status.textContent = `Launcher ${info.version} (${info.platform}) for ${info.website}`;
  } catch (e) {
    status.textContent = typeof e === 'string' ? e : e && e.message ? e.message : 'The launcher does not answer.';
  }
})();
