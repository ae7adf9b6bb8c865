// Texts built from numbers and codes, shared by every page.
import type { GamePhase, UpdatePhase } from '../commands';

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function format_bytes(n: number | null | undefined): string {
  if (n === null || n === undefined) return '—';
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${value} B` : `${value.toFixed(1)} ${UNITS[unit]}`;
}

export function format_age_rating(v: string | number | null | undefined): string {
  if (v === null || v === undefined || v === '' || v === 0) return '—';
  if (v === 'all') return 'All ages';
  return `${v}+`;
}

const PLATFORM_NAMES: Record<string, string> = { windows: 'Windows', macos: 'macOS', linux: 'Linux' };

export function platformName(p: string): string {
  return PLATFORM_NAMES[p] ?? p;
}

const GAME_PHASE_LABELS: Record<GamePhase, string> = {
  checking: 'Checking files',
  downloading: 'Downloading',
  paused: 'Paused',
  verifying: 'Verifying',
  waiting_for_game: 'Update ready',
  installing: 'Installing',
};

export function gamePhaseLabel(phase: GamePhase): string {
  return GAME_PHASE_LABELS[phase] ?? phase;
}

const UPDATE_PHASE_LABELS: Record<UpdatePhase, string> = {
  downloading: 'Downloading',
  verifying: 'Checking the download',
  installing: 'Installing',
  restarting: 'Restarting Orvane',
};

export function updatePhaseLabel(phase: UpdatePhase): string {
  return UPDATE_PHASE_LABELS[phase] ?? phase;
}

// Minutes, a colon and two-digit seconds: 605 reads 10:05, 545 reads 9:05.
export function formatCountdown(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// "https://example.org" shows as "example.org".
export function withoutScheme(url: string): string {
  return url.replace(/^https?:\/\//, '');
}

// The right-hand text of a progress bar when no detail is given.
export function progressText(downloaded: number, total: number | null | undefined, rate = 0): string {
  let text = format_bytes(downloaded);
  if (total !== null && total !== undefined) text += ` of ${format_bytes(total)}`;
  if (rate > 0) text += ` · ${format_bytes(rate)}/s`;
  return text;
}

// Fill width in percent, or null for the sliding bar.
export function progressPercent(downloaded: number, total: number | null | undefined, indeterminate = false): number | null {
  if (indeterminate || !total) return null;
  return Math.min(100, (downloaded / total) * 100);
}

// Time left as a player reads it: "40 s left", "3 min left", "1 h 5 min left".
// Rounded up, so the last seconds never read "0".
export function formatTimeLeft(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '';
  if (seconds < 60) return `${Math.max(1, Math.ceil(seconds))} s left`;
  const minutes = Math.ceil(seconds / 60);
  if (minutes < 60) return `${minutes} min left`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `${h} h left` : `${h} h ${m} min left`;
}

// "23:04:09": the local time of day of an instant.
export function formatClock(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}
