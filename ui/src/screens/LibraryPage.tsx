import { useStore } from '../hooks';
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
  return (
    <button type="button" class="card" onClick={open} aria-label={`${game.name}, ${statusLabel(status)}`}>
      <Art src={game.cover_url || game.hero_url} name={game.name} class="card-art" />
      <span class="card-name">{game.name}</span>
      <span class={`card-status ${STATUS_TONE[status.kind]}`}>{statusLabel(status)}</span>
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
        <Art src={featured.hero_url || featured.cover_url} name={featured.name} class="banner-art" />
        <div class="shade" aria-hidden="true" />
        <div class="banner-body">
          <p class="eyebrow">Featured</p>
          <h1 class="title-44">
            <button
              type="button"
              class="title-link"
              onClick={(e) => {
                e.stopPropagation();
                open(featured.slug);
              }}
            >
              {featured.name}
            </button>
          </h1>
          {featured.tagline ? <p class="tagline">{featured.tagline}</p> : null}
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
