import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { GamePhase } from '../commands';
import { installingBar, pausedBar } from '../models/bars';
import { format_bytes } from '../models/format';
import { statusLabel, type Game, type GameStatus, type Library } from '../models/library';
import { Button, ProgressBar } from './common';
import { useKeepFocus, useTakeFocus } from './focus';
import { CloseIcon, DownloadIcon, PauseIcon, PlayIcon, RefreshIcon } from './icons';

function IconButton({
  title,
  onClick,
  gold,
  first,
  children,
}: {
  title: string;
  onClick(): void;
  gold?: boolean;
  first?: boolean;
  children: ComponentChildren;
}) {
  return (
    <button
      type="button"
      class={`icon-btn${gold ? ' gold' : ''}`}
      title={title}
      aria-label={title}
      data-focus-first={first ? '' : undefined}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
}

// What the game will take on disk, beside Install. Asked of the back end when
// Install is first offered; nothing shows until it is known (or when it cannot
// be), and it sits after the button so its arrival moves nothing.
function DiskSize({ game, library }: { game: Game; library: Library }) {
  const version = game.build?.version;
  useEffect(() => library.loadInstallSize(game), [library, game.slug, version]);
  const bytes = library.diskSizeOf(game);
  return bytes ? <span class="disk-size fade-in">{format_bytes(bytes)} on disk</span> : null;
}

// The bytes a cancel would throw away, when there are any: a download that has
// received something, running, paused or left from an earlier run. Checking
// files and an update waiting for its game are not downloads to lose.
export function discardable(status: GameStatus): number {
  if (status.kind === 'paused') return status.pending.downloaded > 0 ? status.pending.downloaded : 0;
  if (status.kind !== 'installing' || !status.progress) return 0;
  const p = status.progress;
  return (p.phase === 'downloading' || p.phase === 'paused') && p.downloaded > 0 ? p.downloaded : 0;
}

// Whether Cancel is offered in a job's phase: until the new files are being
// verified or put in place, and while a finished update waits for its game.
function cancellable(phase: GamePhase): boolean {
  switch (phase) {
    case 'checking':
    case 'downloading':
    case 'paused':
    case 'waiting_for_game':
      return true;
    case 'verifying':
    case 'installing':
      return false;
  }
}

// The question before a download is thrown away. "Keep" sits where Cancel was,
// so a second click on Cancel keeps the download; "Discard" stands apart from
// both Cancel and Pause.
function ConfirmCancel({ bytes, discard, keep }: { bytes: number; discard(): void; keep(): void }) {
  const box = useRef<HTMLDivElement>(null);
  useTakeFocus(box);
  const question = `Cancel and discard ${format_bytes(bytes)} downloaded?`;
  return (
    <div
      class="install-panel confirm-cancel"
      role="alertdialog"
      aria-label={question}
      ref={box}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          keep();
        }
      }}
    >
      <p class="confirm-question">{question}</p>
      <Button kind="danger" onClick={discard}>
        Discard
      </Button>
      <Button kind="secondary" class="keep" data-focus-first="" onClick={keep}>
        Keep
      </Button>
    </div>
  );
}

// The primary action area of a game, in the featured banner and on its page.
// The focus stays in it when a press replaces the pressed button.
export function ActionControl({ game, status, library }: { game: Game; status: GameStatus; library: Library }) {
  const region = useRef<HTMLDivElement>(null);
  useKeepFocus(region);
  const [asking, setAsking] = useState(false);
  // After "Keep", the focus goes back to Cancel, the button that asked.
  const [backToCancel, setBackToCancel] = useState(false);
  // A question about a download that has meanwhile ended is dropped with it.
  useEffect(() => setAsking(false), [status.kind]);
  const slug = game.slug;
  const stop = (e: Event) => e.stopPropagation();
  const press = (action: () => void) => () => {
    setBackToCancel(false);
    action();
  };
  const bytes = discardable(status);
  const cancel = (
    <IconButton
      key="cancel"
      title="Cancel download"
      first={backToCancel}
      onClick={() => {
        if (bytes > 0) setAsking(true);
        else void library.cancel(slug);
      }}
    >
      <CloseIcon />
    </IconButton>
  );
  const resume = (
    <IconButton key="resume" title="Resume download" gold first={!backToCancel} onClick={press(() => void library.resume(slug))}>
      <PlayIcon />
    </IconButton>
  );

  let body: ComponentChildren;
  if (asking && bytes > 0) {
    body = (
      <ConfirmCancel
        bytes={bytes}
        discard={() => {
          setAsking(false);
          setBackToCancel(false);
          void library.cancel(slug);
        }}
        keep={() => {
          setAsking(false);
          setBackToCancel(true);
        }}
      />
    );
  } else
    switch (status.kind) {
      case 'ready':
        body = (
          <div class="actions">
            <Button kind="primary" large data-focus-first="" onClick={press(() => void library.launch(slug))}>
              <PlayIcon /> Play
            </Button>
          </div>
        );
        break;
      case 'update':
        // The installed build stays playable while its update waits or fails.
        body = (
          <div class="actions">
            <Button kind="primary" large data-focus-first="" onClick={press(() => void library.install(slug))}>
              <RefreshIcon /> Update to {game.build?.version}
            </Button>
            <Button kind="secondary" large class="play-anyway" onClick={press(() => void library.launch(slug))}>
              <PlayIcon /> Play
            </Button>
          </div>
        );
        break;
      case 'not_installed':
        body = (
          <div class="actions">
            <Button kind="primary" large data-focus-first="" onClick={press(() => void library.install(slug))}>
              <DownloadIcon /> Install
              {game.build?.size ? <span class="btn-size">{format_bytes(game.build.size)}</span> : null}
            </Button>
            <DiskSize game={game} library={library} />
          </div>
        );
        break;
      case 'unavailable':
        body = (
          <div class="actions">
            <Button kind="secondary" large disabled>
              Not available on this computer yet
            </Button>
          </div>
        );
        break;
      case 'paused':
        body = (
          <div class="install-panel">
            <ProgressBar view={pausedBar(statusLabel(status), status.pending)} />
            {resume}
            {cancel}
          </div>
        );
        break;
      case 'installing': {
        const p = status.progress;
        const phase = p?.phase;
        body = (
          <div class="install-panel">
            <ProgressBar view={installingBar(p, game.name)} />
            {phase === 'paused' ? resume : null}
            {phase === 'downloading' ? (
              <IconButton key="pause" title="Pause download" first={!backToCancel} onClick={press(() => library.pause(slug))}>
                <PauseIcon />
              </IconButton>
            ) : null}
            {p === null || cancellable(p.phase) ? cancel : null}
          </div>
        );
        break;
      }
    }
  return (
    <div class="action-control" ref={region} onClick={stop}>
      {body}
    </div>
  );
}
