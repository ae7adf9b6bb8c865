// What a progress bar shows for a game's job or the launcher's own update,
// decided apart from drawing so every case can be checked.
import { format_bytes, formatTimeLeft, gamePhaseLabel, progressPercent, progressText, updatePhaseLabel } from './format';
import type { GameProgress, GameStatus, PendingDownload } from './library';
import type { UpdateProgress } from './gate';

export interface BarView {
  label: string;
  percent: number | null; // null: the sliding indeterminate fill
  muted: boolean;
  text: string; // the right-hand text
  percentText?: string; // "45%" beside the label, for a bar that knows its end
  sub?: string; // a second line under the first: the bytes and the speed of a download
  inner?: number; // percent already unpacked, drawn lighter inside the fill
  // The right-hand text when it quotes a name: the name gives way to a long
  // text, its two ends stay whole.
  quoted?: { before: string; name: string; after: string };
}

export function bar(
  label: string,
  downloaded: number,
  total: number | null | undefined,
  opts: { rate?: number; indeterminate?: boolean; muted?: boolean; detail?: string; noPercent?: boolean } = {},
): BarView {
  const percent = progressPercent(downloaded, total, opts.indeterminate);
  const view: BarView = {
    label,
    percent,
    muted: !!opts.muted,
    text: opts.detail ?? progressText(downloaded, total, opts.rate ?? 0),
  };
  if (percent !== null && !opts.noPercent) view.percentText = `${Math.floor(percent)}%`;
  return view;
}

// Time left at the measured speed, or none while the speed or the end is unknown.
export function timeLeft(downloaded: number, total: number | null | undefined, rate: number): string | null {
  if (!total || !(rate > 0) || downloaded >= total) return null;
  return formatTimeLeft((total - downloaded) / rate);
}

// How much of the archive is unpacked, in percent of the bar, drawn inside
// the downloaded part (or inside the sliding bar once the download is done):
// none while the event says nothing of it, or nothing is unpacked yet.
function unpackedPercent(p: GameProgress, percent: number | null): number | undefined {
  if (typeof p.unpacked !== 'number' || p.unpacked <= 0 || !p.total) return undefined;
  return Math.min(percent ?? 100, (p.unpacked / p.total) * 100);
}

// A full install's events say how far the unpack is from the download on to
// the folder put in place, so that its bar is one: the download fills it and
// the unpack fills it again inside; after the download ("verifying",
// "installing") the bar slides as those phases always do, with what is
// unpacked still shown inside it, growing until the folder goes in place.
export function installingBar(p: GameProgress | null, gameName: string): BarView {
  if (!p) return bar('Connecting…', 0, null, { indeterminate: true });
  const label = gamePhaseLabel(p.phase);
  const downloaded = p.downloaded ?? 0;
  const rate = p.bytes_per_second;
  switch (p.phase) {
    case 'waiting_for_game': {
      const view = bar('Update ready', 1, 1, { detail: `Close ${gameName} to install it`, noPercent: true });
      return { ...view, quoted: { before: 'Close ', name: gameName, after: ' to install it' } };
    }
    case 'downloading': {
      if (!p.total || p.total <= 0) return bar(label, downloaded, p.total, { rate });
      // A download that knows its size: how far, how long still, then the figures.
      const view = bar('Downloading', downloaded, p.total);
      view.text = timeLeft(downloaded, p.total, rate) ?? '';
      view.sub = progressText(downloaded, p.total, rate);
      view.inner = unpackedPercent(p, view.percent);
      return view;
    }
    case 'paused': {
      const view = bar(label, downloaded, p.total, { rate, muted: true });
      view.inner = unpackedPercent(p, view.percent);
      return view;
    }
    case 'verifying':
    case 'installing': {
      const view = bar(label, downloaded, p.total, { rate, indeterminate: true, detail: 'Almost done' });
      view.inner = unpackedPercent(p, view.percent);
      return view;
    }
    case 'checking': {
      const hasTotal = p.total !== null && p.total !== undefined;
      const detail = hasTotal ? `${format_bytes(p.downloaded)} of ${format_bytes(p.total)} read` : 'Comparing with the latest version';
      return bar(label, downloaded, p.total, { rate, indeterminate: !hasTotal, detail });
    }
  }
}

export function pausedBar(label: string, pending: PendingDownload): BarView {
  return bar(label, pending.downloaded, pending.total, { muted: true });
}

export interface CardProgress {
  percent: number | null; // null: the sliding fill
  text: string;
  inner?: number; // percent unpacked, inside the fill (or the sliding bar), as on the game page
}

// The short progress line of a library card: "45% · 3 min left", with the
// fill, and the same bar as the game page's through a full install's unpack.
export function cardProgress(st: GameStatus): CardProgress | null {
  if (st.kind === 'paused') {
    const percent = progressPercent(st.pending.downloaded, st.pending.total);
    return { percent, text: percent === null ? format_bytes(st.pending.downloaded) : `${Math.floor(percent)}%` };
  }
  if (st.kind !== 'installing') return null;
  const p = st.progress;
  if (p && (p.phase === 'verifying' || p.phase === 'installing'))
    return withInner({ percent: null, text: '' }, installingBar(p, '').inner);
  if (!p || (p.phase !== 'downloading' && p.phase !== 'paused')) return { percent: null, text: '' };
  const percent = progressPercent(p.downloaded ?? 0, p.total);
  if (percent === null) return { percent, text: format_bytes(p.downloaded ?? 0) };
  const left = p.phase === 'downloading' ? timeLeft(p.downloaded ?? 0, p.total, p.bytes_per_second) : null;
  const text = left ? `${Math.floor(percent)}% · ${left}` : `${Math.floor(percent)}%`;
  return withInner({ percent, text }, unpackedPercent(p, percent));
}

function withInner(card: CardProgress, inner: number | undefined): CardProgress {
  return inner === undefined ? card : { ...card, inner };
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
