import { ignore } from '../bridge';
import { clock, invoke, writeClipboard } from '../env';
import { useModel, useStore } from '../hooks';
import { formatCountdown } from '../models/format';
import type { Profile } from '../models/session';
import { SignIn } from '../models/signin';
import { siteName, website } from '../site';
import { Alert, Button, DragStrip, Logo } from './common';
import { CheckIcon, CopyIcon, ExternalIcon, ShieldIcon, SpinnerIcon } from './icons';

// `expired`: the last session ended on its own, which the start view says
// until a new sign-in begins.
export function SignInScreen({ onApproved, expired }: { onApproved(p: Profile): void; expired?: boolean }) {
  const model = useModel(() => new SignIn({ invoke, clock, onApproved, writeClipboard }));
  const s = useStore(model);
  const host = useStore(website).host;
  return (
    <div class="screen signin">
      <DragStrip />
      <div class="glow gold" aria-hidden="true" />
      <div class="glow violet" aria-hidden="true" />
      <div class="grid-backdrop" aria-hidden="true" />
      <main class="signin-card fade-in">
        <Logo size={56} />
        {s.kind === 'waiting' ? (
          <section class="signin-view" aria-labelledby="signin-heading">
            <p class="eyebrow">Link this computer</p>
            <h1 id="signin-heading">Confirm in your browser</h1>
            <p class="lead">
              We opened <strong>{host ? `${host}/link` : 'the link page'}</strong>. Check that this code matches, then choose{' '}
              <strong>Link Account</strong>.
            </p>
            <button
              type="button"
              class={`code${s.copied ? ' copied' : ''}`}
              title="Copy code"
              aria-label={`Copy code ${s.link.user_code}`}
              onClick={() => void model.copy()}
            >
              {s.link.user_code.split('').map((ch, i) => (
                <span class="code-box" key={i}>
                  {ch}
                </span>
              ))}
              <span class="code-icon">{s.copied ? <CheckIcon /> : <CopyIcon />}</span>
            </button>
            {s.notice !== undefined ? (
              <Alert tone="warning">
                {s.notice}{' '}
                <button type="button" class="btn link" onClick={() => ignore(invoke('open_website', { path: '/legal-review' }))}>
                  Review now
                </button>
              </Alert>
            ) : (
              <p class="waiting" role="timer" aria-live="off">
                <span class="dot" aria-hidden="true" />
                Waiting for confirmation · expires in {formatCountdown(s.remaining)}
              </p>
            )}
            <div class="row">
              <Button kind="secondary" onClick={() => void model.openBrowserAgain().catch(() => undefined)}>
                Open browser again <ExternalIcon />
              </Button>
              <Button kind="quiet" onClick={() => model.cancel()}>
                Cancel
              </Button>
            </div>
          </section>
        ) : (
          <section class="signin-view" aria-labelledby="signin-heading">
            <p class="eyebrow">Orvane Launcher</p>
            <h1 id="signin-heading">Your games, one place.</h1>
            <p class="lead">Sign in with your Orvane account to install, update and play Orvane games.</p>
            {s.kind === 'idle' && s.error ? <Alert tone="danger">{s.error}</Alert> : null}
            {expired && s.kind === 'idle' && !s.error && model.generation === 0 ? (
              <Alert tone="warning">Your session expired. Please sign in again.</Alert>
            ) : null}
            <Button kind="primary" wide large disabled={s.kind === 'starting'} onClick={() => void model.start()}>
              {s.kind === 'starting' ? (
                <>
                  <SpinnerIcon size={16} /> Preparing…
                </>
              ) : (
                'Sign in with Orvane'
              )}
            </Button>
            <Button kind="quiet" wide onClick={() => ignore(invoke('open_website', { path: '/signup' }))}>
              Create an account <ExternalIcon />
            </Button>
            <p class="footnote">
              <ShieldIcon size={16} /> Your password is only ever typed on {siteName(host)}.
            </p>
          </section>
        )}
      </main>
    </div>
  );
}
