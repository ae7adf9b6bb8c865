// What a progress bar shows for a game's job or the launcher's own update,
// decided apart from drawing so every case can be checked.
import { format_bytes, gamePhaseLabel, progressPercent, progressText, updatePhaseLabel } from './format';
import type { GameProgress, PendingDownload } from './library';
import type { UpdateProgress } from './gate';

export interface BarView {
  label: string;
  percent: number | null; // null: the sliding indeterminate fill
  muted: boolean;
  text: string;
}

export function bar(
  label: string,
  downloaded: number,
  total: number | null | undefined,
  opts: { rate?: number; indeterminate?: boolean; muted?: boolean; detail?: string } = {},
): BarView {
  return {
    label,
    percent: progressPercent(downloaded, total, opts.indeterminate),
    muted: !!opts.muted,
    text: opts.detail ?? progressText(downloaded, total, opts.rate ?? 0),
  };
}

export function installingBar(p: GameProgress | null, gameName: string): BarView {
  if (!p) return bar('Connecting…', 0, null, { indeterminate: true });
  if (p.phase === 'waiting_for_game') return bar('Update ready', 1, 1, { detail: `Close ${gameName} to install it` });
  const hasTotal = p.total !== null && p.total !== undefined;
  const indeterminate = p.phase === 'verifying' || p.phase === 'installing' || (p.phase === 'checking' && !hasTotal);
  let detail: string | undefined;
  if (p.phase === 'verifying' || p.phase === 'installing') detail = 'Almost done';
  else if (p.phase === 'checking')
    detail = hasTotal ? `${format_bytes(p.downloaded)} of ${format_bytes(p.total)} read` : 'Comparing with the latest version';
  return bar(gamePhaseLabel(p.phase), p.downloaded ?? 0, p.total, {
    rate: p.bytes_per_second,
    indeterminate,
    muted: p.phase === 'paused',
    detail,
  });
}

export function pausedBar(label: string, pending: PendingDownload): BarView {
  return bar(label, pending.downloaded, pending.total, { muted: true });
}

export function updateBar(p: UpdateProgress | null): BarView {
  if (!p) return { label: 'Connecting…', percent: null, muted: false, text: '' };
  const filled = p.phase === 'downloading' && p.total > 0;
  return {
    label: updatePhaseLabel(p.phase),
    percent: filled ? Math.min(100, (p.downloaded / p.total) * 100) : null,
    muted: false,
    text: filled ? `${format_bytes(p.downloaded)} of ${format_bytes(p.total)}` : '',
  };
}

// The letter avatar replaces a missing picture and the service's "no picture" image.
export function avatarPicture(url: string | null | undefined): string | null {
  if (!url || url.endsWith('/none.png')) return null;
  return url;
}
