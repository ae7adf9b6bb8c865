import { useStore } from '../hooks';
import { cardProgress } from '../models/bars';
import { statusLabel, type Game, type Library } from '../models/library';
import { ActionControl } from './ActionControl';
import { Art, Button } from './common';
import { GamepadIcon, RefreshIcon } from './icons';

const STATUS_TONE: Record<string, string> = {
  ready: 'tone-ready',
  update: 'tone-gold',
  installing: 'tone-gold',
  paused: 'tone-paused',
  not_installed: 'tone-muted',
  unavailable: 'tone-muted',
};

function EmptyState({ heading, text, retry }: { heading: string; text: string; retry?: () => void }) {
  return (
    <div class="empty-state fade-in">
      <div class="empty-icon">
        <GamepadIcon size={30} />
      </div>
      <h2>{heading}</h2>
      <p class="muted">{text}</p>
      {retry ? (
        <Button kind="secondary" onClick={retry}>
          <RefreshIcon /> Try again
        </Button>
      ) : null}
    </div>
  );
}

function Card({ game, library, open }: { game: Game; library: Library; open(): void }) {
  const status = library.stateOf(game);
  const progress = cardProgress(status);
  return (
    // Named by what it shows: the name, the status and, while a download runs, how far it is.
    <button type="button" class="card" onClick={open} title={game.name}>
      <Art src={game.cover_url || game.hero_url} class="card-art" />
      <span class="card-name clamp-2">{game.name}</span>
      <span class="card-status-line">
        <span class={`card-status ${STATUS_TONE[status.kind]}`}>{statusLabel(status)}</span>
        {progress?.text ? <span class="card-progress-text">{progress.text}</span> : null}
      </span>
      {progress ? (
        <span class={`card-bar${status.kind === 'paused' ? ' muted' : ''}`} aria-hidden="true">
          {progress.percent === null ? (
            <span class="bar-fill sliding" />
          ) : (
            <span class="bar-fill" style={{ transform: `scaleX(${progress.percent / 100})` }} />
          )}
          {progress.inner !== undefined ? (
            <span class="bar-inner" style={{ transform: `scaleX(${progress.inner / 100})` }} />
          ) : null}
        </span>
      ) : null}
    </button>
  );
}

export function LibraryPage({ library, open }: { library: Library; open(slug: string): void }) {
  const s = useStore(library);
  const refresh = () => void library.refresh();

  if (s.games.length === 0) {
    if (s.loading)
      return (
        <div class="page library" aria-busy="true" aria-label="Loading your library">
          <div class="shimmer banner-placeholder" />
          <div class="game-grid">
            {[0, 1, 2, 3].map((i) => (
              <div class="shimmer card-placeholder" key={i} />
            ))}
          </div>
        </div>
      );
    if (s.error)
      return s.error.code === 'games_unavailable' ? (
        <EmptyState
          heading="Your library is on its way"
          text="Orvane games will appear here as soon as they're published for the launcher."
          retry={refresh}
        />
      ) : (
        <EmptyState heading="We couldn't load your library" text={s.error.message} retry={refresh} />
      );
    return <EmptyState heading="No games yet" text="New Orvane games will show up here the moment they're released." />;
  }

  const featured = s.games[0];
  const featuredStatus = library.stateOf(featured);
  return (
    <div class="page library fade-in">
      {/* The whole banner opens the game for the mouse; the keyboard reaches the
          same through the title button, so no control sits inside another. */}
      <div class="banner" onClick={() => open(featured.slug)}>
        <Art src={featured.hero_url || featured.cover_url} class="banner-art" />
        <div class="shade" aria-hidden="true" />
        <div class="banner-body">
          <p class="eyebrow">Featured</p>
          <h1 class="title-44">
            <button
              type="button"
              class="title-link"
              title={featured.name}
              onClick={(e) => {
                e.stopPropagation();
                open(featured.slug);
              }}
            >
              <span class="clamp-2">{featured.name}</span>
            </button>
          </h1>
          {featured.tagline ? (
            <p class="tagline clamp-2" title={featured.tagline}>
              {featured.tagline}
            </p>
          ) : null}
          <ActionControl game={featured} status={featuredStatus} library={library} />
        </div>
      </div>
      <div class="section-head">
        <div>
          <p class="eyebrow">Library</p>
          <h2>All games</h2>
        </div>
        <Button kind="quiet" disabled={s.loading} onClick={refresh}>
          <RefreshIcon class={s.loading ? 'spin' : ''} /> Refresh
        </Button>
      </div>
      <div class="game-grid">
        {s.games.map((g) => (
          <Card key={g.slug} game={g} library={library} open={() => open(g.slug)} />
        ))}
      </div>
    </div>
  );
}
