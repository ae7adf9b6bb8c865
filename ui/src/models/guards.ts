// Keys a browser would act on (reload, find, print, zoom, developer tools,
// history) that must do nothing in a launcher window.

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const PLAIN = new Set(['F3', 'F5', 'F7', 'F12', 'BrowserBack', 'BrowserForward', 'BrowserRefresh']);
const WITH_ALT = new Set(['KeyI', 'KeyJ', 'KeyC', 'KeyU']);
const WITH_SHIFT = new Set(['i', 'j', 'c', 'k', 'r', 'delete']);
const WITH_CONTROL = new Set(['p', 's', 'o', 'f', 'g', 'r', 'u', 'j', 'h', 'n', 't', '=', '+', '-', '0']);

export function isGuardedKey(e: KeyPress): boolean {
  if (PLAIN.has(e.key)) return true;
  if (e.altKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) return true;
  if (!(e.ctrlKey || e.metaKey)) return false;
  if (e.altKey) return WITH_ALT.has(e.code);
  const key = e.key.toLowerCase();
  if (e.shiftKey) return WITH_SHIFT.has(key);
  return WITH_CONTROL.has(key);
}
