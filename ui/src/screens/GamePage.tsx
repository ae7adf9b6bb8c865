import { useState } from 'preact/hooks';
import { ignore } from '../bridge';
import { invoke } from '../env';
import { useStore } from '../hooks';
import { format_age_rating, format_bytes, platformName } from '../models/format';
import { statusLabel, type Game, type Library } from '../models/library';
import { WEBSITE_HOST } from '../site';
import { ActionControl } from './ActionControl';
import { Alert, Art, Button } from './common';
import { ChevronLeftIcon, ExternalIcon, FolderIcon, ShieldIcon, TrashIcon } from './icons';

function Row({ label, value }: { label: string; value: string }) {
  return (
    <div class="detail-row">
      <dt>{label}</dt>
      <dd>{value}</dd>
    </div>
  );
}

// Mounted anew (by key) each time the page is opened, so the uninstall box starts closed.
export function GamePage({ game, library, back }: { game: Game; library: Library; back(): void }) {
  useStore(library);
  const [confirming, setConfirming] = useState(false);
  const status = library.stateOf(game);
  const installed = library.installedOf(game);
  const platforms = game.platforms?.length ? game.platforms.map(platformName).join(' · ') : '—';
  const showTools = installed !== undefined && (status.kind === 'ready' || status.kind === 'update');
  const installError = library.installErrorOf(game);

  return (
    <div class="page game fade-in">
      <div class="hero">
        <Art src={game.hero_url || game.cover_url} class="hero-art" />
        <div class="shade" aria-hidden="true" />
        <Button kind="secondary" class="back" onClick={back}>
          <ChevronLeftIcon /> Library
        </Button>
        <div class="hero-body">
          <p class="eyebrow">{statusLabel(status)}</p>
          <h1 class="title-44">{game.name}</h1>
          {game.tagline ? <p class="tagline">{game.tagline}</p> : null}
          <ActionControl game={game} status={status} library={library} />
          {installError ? <Alert tone="danger">{installError}</Alert> : null}
        </div>
      </div>
      <div class="game-body">
        <section class="about" aria-labelledby="about-heading">
          <h2 id="about-heading">About</h2>
          <p class="description">{game.description ? game.description : 'More details are coming soon.'}</p>
          {game.page_url ? (
            <Button kind="quiet" onClick={() => ignore(invoke('open_website', { path: game.page_url }))}>
              View on {WEBSITE_HOST} <ExternalIcon />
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
            <div class="tools">
              <Button kind="secondary" wide onClick={() => library.openFolder(game.slug)}>
                <FolderIcon /> Show game files
              </Button>
              <Button kind="secondary" wide onClick={() => void library.verify(game.slug)}>
                <ShieldIcon /> Verify files
              </Button>
              {confirming ? (
                <div class="confirm" role="alertdialog" aria-label={`Uninstall ${game.name}?`}>
                  <p>Uninstall {game.name}?</p>
                  <div class="row">
                    <Button
                      kind="danger"
                      onClick={() => {
                        void library.uninstall(game.slug);
                        setConfirming(false);
                      }}
                    >
                      Uninstall
                    </Button>
                    <Button kind="quiet" onClick={() => setConfirming(false)}>
                      Keep
                    </Button>
                  </div>
                </div>
              ) : (
                <Button kind="danger-text" wide onClick={() => setConfirming(true)}>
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
