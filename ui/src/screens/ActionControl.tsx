import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { installingBar, pausedBar } from '../models/bars';
import { format_bytes } from '../models/format';
import { statusLabel, type Game, type GameStatus, type Library } from '../models/library';
import { Button, ProgressBar } from './common';
import { CloseIcon, DownloadIcon, PauseIcon, PlayIcon, RefreshIcon } from './icons';

function IconButton({ title, onClick, gold, children }: { title: string; onClick(): void; gold?: boolean; children: ComponentChildren }) {
  return (
    <button
      type="button"
      class={`icon-btn${gold ? ' gold' : ''}`}
      title={title}
      aria-label={title}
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

// The primary action area of a game, in the featured banner and on its page.
export function ActionControl({ game, status, library }: { game: Game; status: GameStatus; library: Library }) {
  const slug = game.slug;
  const stop = (e: Event) => e.stopPropagation();
  const cancel = (
    <IconButton title="Cancel download" onClick={() => void library.cancel(slug)}>
      <CloseIcon />
    </IconButton>
  );
  const resume = (
    <IconButton title="Resume download" gold onClick={() => void library.resume(slug)}>
      <PlayIcon />
    </IconButton>
  );

  switch (status.kind) {
    case 'ready':
      return (
        <div class="actions" onClick={stop}>
          <Button kind="primary" large onClick={() => void library.launch(slug)}>
            <PlayIcon /> Play
          </Button>
        </div>
      );
    case 'update':
      return (
        <div class="actions" onClick={stop}>
          <Button kind="primary" large onClick={() => void library.install(slug)}>
            <RefreshIcon /> Update to {game.build?.version}
          </Button>
        </div>
      );
    case 'not_installed':
      return (
        <div class="actions" onClick={stop}>
          <Button kind="primary" large onClick={() => void library.install(slug)}>
            <DownloadIcon /> Install
            {game.build?.size ? <span class="btn-size">{format_bytes(game.build.size)}</span> : null}
          </Button>
          <DiskSize game={game} library={library} />
        </div>
      );
    case 'unavailable':
      return (
        <div class="actions" onClick={stop}>
          <Button kind="secondary" large disabled>
            Not available on this computer yet
          </Button>
        </div>
      );
    case 'paused':
      return (
        <div class="install-panel" onClick={stop}>
          <ProgressBar view={pausedBar(statusLabel(status), status.pending)} />
          {resume}
          {cancel}
        </div>
      );
    case 'installing': {
      const p = status.progress;
      const phase = p?.phase;
      const canCancel = p === null || phase === 'checking' || phase === 'downloading' || phase === 'paused';
      return (
        <div class="install-panel" onClick={stop}>
          <ProgressBar view={installingBar(p, game.name)} />
          {phase === 'paused' ? resume : null}
          {phase === 'downloading' ? (
            <IconButton title="Pause download" onClick={() => library.pause(slug)}>
              <PauseIcon />
            </IconButton>
          ) : null}
          {canCancel || phase === 'waiting_for_game' ? cancel : null}
        </div>
      );
    }
  }
}
