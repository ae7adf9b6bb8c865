import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { ignore } from '../bridge';
import { clock, invoke, listen, onWindowFocus } from '../env';
import { useModel, useStore } from '../hooks';
import { updateBar } from '../models/bars';
import { formatClock } from '../models/format';
import { VersionGate, type GateState } from '../models/gate';
import { siteName, website } from '../site';
import { Button, DragStrip, ProgressBar, Splash } from './common';
import { useKeepFocus, useTakeFocus } from './focus';
import { DownloadIcon, ExternalIcon, OfflineIcon, RefreshIcon, SpinnerIcon } from './icons';

// "Try again" of the offline screen. While the check runs it stays where it
// is, holding the focus, but says so and does nothing more.
function RetryButton({ busy, onClick }: { busy: boolean; onClick(): void }) {
  return (
    <Button
      kind="primary"
      large
      class="retry"
      data-focus-first=""
      aria-disabled={busy ? 'true' : undefined}
      onClick={() => {
        if (!busy) onClick();
      }}
    >
      {busy ? <SpinnerIcon /> : <RefreshIcon />} {busy ? 'Checking…' : 'Try again'}
    </Button>
  );
}

function Blocking({ gate, s }: { gate: VersionGate; s: GateState }) {
  const host = useStore(website).host;
  // Laid over the interface, the screen takes the focus and gives it back when it goes.
  const column = useRef<HTMLElement>(null);
  useTakeFocus(column);
  useKeepFocus(column);
  const v = s.view;
  let body: ComponentChildren = null;
  if (v.kind === 'connection_error') {
    // Either the network or only the service may be down: the words hold for both.
    const again = s.failures > 1;
    body = (
      <>
        <div class="gate-icon">
          <OfflineIcon size={30} />
        </div>
        <h1 id="gate-heading" tabIndex={-1}>{again ? "Still can't reach Orvane" : "Can't reach Orvane"}</h1>
        <p class="muted">
          Check your Internet connection. If it works, Orvane may be down for a moment; try again shortly.
        </p>
        <div class="row center">
          <RetryButton busy={s.checking} onClick={() => void gate.check()} />
        </div>
        <p class="gate-status" role="status">
          {s.checking ? 'Checking…' : again && s.lastFailure !== null ? `Last try at ${formatClock(s.lastFailure)}, no answer.` : ''}
        </p>
      </>
    );
  } else if (v.kind === 'update' && v.running) {
    body = (
      <>
        <div class="gate-icon">
          <DownloadIcon size={30} />
        </div>
        <h1 id="gate-heading" tabIndex={-1}>Updating to {v.version}</h1>
        <div class="update-bar">
          <ProgressBar view={updateBar(s.progress)} />
        </div>
      </>
    );
  } else if (v.kind === 'update') {
    const retry = v.canUpdate && !v.manual;
    body = (
      <>
        <div class="gate-icon">
          <DownloadIcon size={30} />
        </div>
        <h1 id="gate-heading" tabIndex={-1}>Update required</h1>
        <p class="muted">{v.error ?? `Orvane ${v.version} is available. Download it from ${siteName(host)} to continue.`}</p>
        <div class="row center">
          {retry ? (
            <Button kind="primary" large data-focus-first="" onClick={() => void gate.install(v.version)}>
              <RefreshIcon /> Try again
            </Button>
          ) : null}
          <Button
            kind={retry ? 'secondary' : 'primary'}
            large
            onClick={() => ignore(invoke('open_website', { path: '/apps' }))}
          >
            Download from {host ?? 'the website'} <ExternalIcon />
          </Button>
        </div>
      </>
    );
  }
  return (
    <div
      class={`screen gate${s.hasBeenAllowed ? ' overlay' : ''}`}
      role={s.hasBeenAllowed ? 'dialog' : undefined}
      aria-modal={s.hasBeenAllowed ? true : undefined}
      aria-labelledby="gate-heading"
    >
      <DragStrip />
      <main class="gate-column fade-in" ref={column}>
        {body}
      </main>
    </div>
  );
}

// Outermost layer: what it wraps appears on the first "allowed" and then stays
// mounted, so downloads and sign-in carry on under a later blocking screen.
export function Gate({ children }: { children: ComponentChildren }) {
  const gate = useModel(() => new VersionGate({ invoke, listen, onFocus: onWindowFocus, now: () => clock.now() }), (m) => m.start());
  const s = useStore(gate);
  const blocked = s.view.kind === 'connection_error' || s.view.kind === 'update';
  // The texts of a blocking screen name the website: ask for it once one shows.
  useEffect(() => {
    if (blocked) website.load(invoke);
  }, [blocked]);
  if (!s.hasBeenAllowed) return s.view.kind === 'checking' ? <Splash /> : <Blocking gate={gate} s={s} />;
  return (
    <>
      <div class="behind-gate" inert={s.view.kind !== 'allowed' ? true : undefined}>
        {children}
      </div>
      {s.view.kind !== 'allowed' ? <Blocking gate={gate} s={s} /> : null}
    </>
  );
}
