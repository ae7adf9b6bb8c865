import type { ComponentChildren } from 'preact';
import { ignore } from '../bridge';
import { invoke, listen, onWindowFocus } from '../env';
import { useModel, useStore } from '../hooks';
import { updateBar } from '../models/bars';
import { VersionGate, type GateState } from '../models/gate';
import { WEBSITE_HOST } from '../site';
import { Button, DragStrip, ProgressBar, Splash } from './common';
import { DownloadIcon, ExternalIcon, OfflineIcon, RefreshIcon } from './icons';

function Blocking({ gate, s }: { gate: VersionGate; s: GateState }) {
  const v = s.view;
  let body: ComponentChildren = null;
  if (v.kind === 'connection_error') {
    body = (
      <>
        <div class="gate-icon">
          <OfflineIcon size={30} />
        </div>
        <h1>You're offline</h1>
        <p class="muted">An Internet connection is required. Check your connection and try again.</p>
        <div class="row center">
          <Button kind="primary" large onClick={() => void gate.check()}>
            <RefreshIcon /> Try again
          </Button>
        </div>
      </>
    );
  } else if (v.kind === 'update' && v.running) {
    body = (
      <>
        <div class="gate-icon">
          <DownloadIcon size={30} />
        </div>
        <h1>Updating to {v.version}</h1>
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
        <h1>Update required</h1>
        <p class="muted">
          {v.error ?? `Orvane ${v.version} is available. Download it from ${WEBSITE_HOST} to continue.`}
        </p>
        <div class="row center">
          {retry ? (
            <Button kind="primary" large onClick={() => void gate.install(v.version)}>
              <RefreshIcon /> Try again
            </Button>
          ) : null}
          <Button kind={retry ? 'secondary' : 'primary'} large onClick={() => ignore(invoke('open_website', { path: '/apps' }))}>
            Download from {WEBSITE_HOST} <ExternalIcon />
          </Button>
        </div>
      </>
    );
  }
  return (
    <div class={`screen gate${s.hasBeenAllowed ? ' overlay' : ''}`} role={s.hasBeenAllowed ? 'dialog' : undefined} aria-modal={s.hasBeenAllowed ? true : undefined}>
      <DragStrip />
      <main class="gate-column fade-in">{body}</main>
    </div>
  );
}

// Outermost layer: what it wraps appears on the first "allowed" and then stays
// mounted, so downloads and sign-in carry on under a later blocking screen.
export function Gate({ children }: { children: ComponentChildren }) {
  const gate = useModel(() => new VersionGate({ invoke, listen, onFocus: onWindowFocus }), (m) => m.start());
  const s = useStore(gate);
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
