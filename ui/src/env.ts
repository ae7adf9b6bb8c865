// What the page hands to its models: the real transport, clock and window.
import { invoke as transportInvoke, listen as transportListen } from '../transport/transport';
import type { Invoke, Listen } from './bridge';
import { systemClock, type OnFocus } from './clock';

// The only place a command's name and answer leave the command map's types:
// the transport carries any name and any JSON.
export const invoke: Invoke = (cmd, ...args) => transportInvoke(cmd, args[0] ?? {});
export const listen: Listen = (event, handler) => transportListen(event, handler);
export const clock = systemClock;

export const onWindowFocus: OnFocus = (handler) => {
  window.addEventListener('focus', handler);
  return () => window.removeEventListener('focus', handler);
};

export function setPlatform(platform: string): void {
  document.documentElement.dataset.platform = platform;
}

export async function writeClipboard(text: string): Promise<void> {
  await navigator.clipboard.writeText(text);
}
