import { useRef, useState } from 'preact/hooks';
import { ignore } from '../bridge';
import { invoke } from '../env';
import { useStore } from '../hooks';
import { format_age_rating, format_bytes, platformName } from '../models/format';
import { statusLabel, type Game, type Library } from '../models/library';
import { siteName, website } from '../site';
import { ActionControl } from './ActionControl';
import { Alert, Art, Button } from './common';
import { useKeepFocus, useTakeFocus } from './focus';
import { ChevronLeftIcon, ExternalIcon, FolderIcon, ShieldIcon, TrashIcon } from './icons';

function Row({ label, value }: { label: string; value: string }) {
  return (
    <div class="detail-row">
      <dt>{label}</dt>
      <dd>{value}</dd>
    </div>
  );
}

function ConfirmUninstall({ name, uninstall, keep }: { name: string; uninstall(): void; keep(): void }) {
  const box = useRef<HTMLDivElement>(null);
  useTakeFocus(box);
  return (
    <div
      class="confirm"
      role="alertdialog"
      aria-label={`Uninstall ${name}?`}
      ref={box}
      onKeyDown={(e) => {
        if (e.key === 'Escape') keep();
      }}
    >
      <p>Uninstall {name}?</p>
      <div class="row">
        <Button kind="danger" onClick={uninstall}>
          Uninstall
        </Button>
        <Button kind="quiet" data-focus-first="" onClick={keep}>
          Keep
        </Button>
      </div>
    </div>
  );
}

// Mounted anew (by key) each time the page is opened, so the uninstall box starts closed.
export function GamePage({ game, library, back }: { game: Game; library: Library; back(): void }) {
  useStore(library);
  const host = useStore(website).host;
  const [confirming, setConfirming] = useState(false);
  // The page and its tools keep the focus when the control that had it goes:
  // "Keep" gives it back to Uninstall, a finished uninstall to the hero's action.
  const page = useRef<HTMLDivElement>(null);
  const tools = useRef<HTMLDivElement>(null);
  useKeepFocus(tools);
  useKeepFocus(page);
  const status = library.stateOf(game);
  const installed = library.installedOf(game);
  const platforms = game.platforms?.length ? game.platforms.map(platformName).join(' · ') : '—';
  const showTools = installed !== undefined && (status.kind === 'ready' || status.kind === 'update');
  const installError = library.installErrorOf(game);
  const pageUrl = game.page_url;

  return (
    <div class="page game fade-in" ref={page}>
      <div class="hero">
        <Art src={game.hero_url || game.cover_url} class="hero-art" />
        <div class="shade" aria-hidden="true" />
        <Button kind="secondary" class="back" onClick={back}>
          <ChevronLeftIcon /> Library
        </Button>
        <div class="hero-body">
          <p class="eyebrow">{statusLabel(status)}</p>
          <h1 class="title-44 clamp-2" title={game.name}>
            {game.name}
          </h1>
          {game.tagline ? (
            <p class="tagline clamp-2" title={game.tagline}>
              {game.tagline}
            </p>
          ) : null}
          <ActionControl game={game} status={status} library={library} />
          {installError ? <Alert tone="danger">{installError}</Alert> : null}
        </div>
      </div>
      <div class="game-body">
        <section class="about" aria-labelledby="about-heading">
          <h2 id="about-heading">About</h2>
          <p class="description">{game.description ? game.description : 'More details are coming soon.'}</p>
          {pageUrl ? (
            <Button kind="quiet" onClick={() => ignore(invoke('open_website', { path: pageUrl }))}>
              View on {siteName(host)} <ExternalIcon />
            </Button>
          ) : null}
        </section>
        <aside class="panel details" aria-label="Details">
          <dl>
            <Row label="Latest version" value={game.build?.version ?? '—'} />
            <Row label="Installed version" value={installed?.version ?? '—'} />
            <Row label="Download size" value={format_bytes(game.build?.size)} />
            <Row label="Age rating" value={format_age_rating(game.age_rating)} />
            <Row label="Available on" value={platforms} />
            {installed ? <Row label="Size on disk" value={format_bytes(installed.size_on_disk)} /> : null}
          </dl>
          {showTools ? (
            <div class="tools" ref={tools}>
              <Button kind="secondary" wide onClick={() => library.openFolder(game.slug)}>
                <FolderIcon /> Show game files
              </Button>
              <Button kind="secondary" wide onClick={() => void library.verify(game.slug)}>
                <ShieldIcon /> Verify files
              </Button>
              {confirming ? (
                <ConfirmUninstall
                  name={game.name}
                  uninstall={() => {
                    void library.uninstall(game.slug);
                    setConfirming(false);
                  }}
                  keep={() => setConfirming(false)}
                />
              ) : (
                <Button kind="danger-text" wide data-focus-first="" onClick={() => setConfirming(true)}>
                  <TrashIcon /> Uninstall
                </Button>
              )}
            </div>
          ) : null}
        </aside>
      </div>
    </div>
  );
}
