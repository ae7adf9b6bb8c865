import { render } from 'preact';
import { isGuardedKey } from './models/guards';
import { Gate } from './screens/Gate';
import { SessionView } from './screens/SessionView';
import './styles/app.css';

// A launcher window, not a browser: no context menu, no browser keys, no zoom,
// no dropping files to navigate away.
function installGuards(): void {
  const capture = { capture: true };
  const swallow = (e: Event) => {
    e.preventDefault();
    e.stopPropagation();
  };
  window.addEventListener('contextmenu', swallow, capture);
  window.addEventListener(
    'keydown',
    (e) => {
      if (isGuardedKey(e)) swallow(e);
    },
    capture,
  );
  window.addEventListener(
    'wheel',
    (e) => {
      if (e.ctrlKey || e.metaKey) e.preventDefault();
    },
    { capture: true, passive: false },
  );
  window.addEventListener('dragover', swallow, capture);
  window.addEventListener('drop', swallow, capture);
}

installGuards();
render(
  <Gate>
    <SessionView />
  </Gate>,
  document.getElementById('root')!,
);
