import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import type { ErrorCode } from '../commands';
import { clock, invoke, listen } from '../env';
import { useModel, useStore } from '../hooks';
import { Frame } from '../models/frame';
import { activeDownloads, Library, windowTitle } from '../models/library';
import type { Profile } from '../models/session';
import { Avatar, DragStrip, Logo } from './common';
import { GamePage } from './GamePage';
import { GridIcon, SlidersIcon } from './icons';
import { LibraryPage } from './LibraryPage';
import { SettingsPage } from './SettingsPage';

export function MainFrame({ profile, signOut }: { profile: Profile; signOut(code?: ErrorCode): void }) {
  const frame = useModel(() => new Frame(clock));
  const f = useStore(frame);
  const library = useModel(
    () => new Library({ invoke, listen, clock, toast: (t) => frame.showToast(t), signOut }),
    (m) => m.start(),
  );
  const lib = useStore(library);
  const jobs = activeDownloads(lib);
  // The window's title shows how far the downloads are, for a launcher left behind other windows.
  const title = windowTitle(lib);
  useEffect(() => {
    document.title = title;
  }, [title]);
  useEffect(
    () => () => {
      document.title = 'Orvane';
    },
    [],
  );
  const onSettings = f.page.name === 'settings';
  const game = f.page.name === 'game' ? library.game(f.page.slug) : undefined;
  // The column is one scrolling element shared by every page: a page opened
  // from far down the library would otherwise start scrolled past its top.
  const scroller = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [f.visit]);

  return (
    <div class="frame fade-in">
      <aside class="sidebar">
        <DragStrip />
        <div class="brand">
          <Logo size={32} />
          <span>Orvane</span>
        </div>
        <nav class="nav" aria-label="Main">
          <button
            type="button"
            class={`nav-item${onSettings ? '' : ' active'}`}
            aria-current={onSettings ? undefined : 'page'}
            onClick={() => frame.go({ name: 'library' })}
          >
            <GridIcon />
            <span>Library</span>
            {jobs > 0 ? (
              <span class="badge" aria-label={`${jobs} active`}>
                {jobs}
              </span>
            ) : null}
          </button>
          <button
            type="button"
            class={`nav-item${onSettings ? ' active' : ''}`}
            aria-current={onSettings ? 'page' : undefined}
            onClick={() => frame.go({ name: 'settings' })}
          >
            <SlidersIcon />
            <span>Settings</span>
          </button>
        </nav>
        <button
          type="button"
          class="account-chip"
          onClick={() => frame.go({ name: 'settings' })}
        >
          <Avatar name={profile.username} url={profile.profile_picture_url} size={32} />
          <span class="account-text">
            <span class="account-name" title={profile.username}>
              {profile.username}
            </span>
            <span class="signed-in">Signed in</span>
          </span>
        </button>
      </aside>
      <div class="content">
        <DragStrip />
        <div class="content-scroll" ref={scroller}>
          {onSettings ? (
            <SettingsPage profile={profile} signOut={() => signOut()} />
          ) : game ? (
            <GamePage key={`${game.slug}:${f.visit}`} game={game} library={library} back={() => frame.go({ name: 'library' })} />
          ) : (
            <LibraryPage library={library} open={(slug) => frame.go({ name: 'game', slug })} />
          )}
        </div>
      </div>
      <div class="toast-layer" role="status" aria-live="polite">
        {f.toast !== null ? (
          <button type="button" class="toast" onClick={() => frame.hideToast()}>
            {f.toast}
          </button>
        ) : null}
      </div>
    </div>
  );
}
