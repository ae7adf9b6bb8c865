import { ignore } from '../bridge';
import { DOWNLOAD_LIMIT_MBPS } from '../commands';
import { invoke } from '../env';
import { useModel, useStore } from '../hooks';
import { format_bytes, platformName, withoutScheme } from '../models/format';
import type { Profile } from '../models/session';
import { QUICK_LIMITS, SettingsPage as SettingsModel } from '../models/settings';
import { Alert, Avatar, Button } from './common';
import { ExternalIcon, SignOutIcon } from './icons';

const open = (path: string) => () => ignore(invoke('open_website', { path }));

export function SettingsPage({ profile, signOut }: { profile: Profile; signOut(): void }) {
  const model = useModel(
    () => new SettingsModel(invoke),
    (m) => void m.load(),
  );
  const s = useStore(model);
  const limit = s.limit ?? 0;
  const on = limit > 0;

  return (
    <div class="page settings fade-in">
      <p class="eyebrow">Settings</p>
      <h1 class="page-title">Account &amp; app</h1>

      <section class="panel account" aria-label="Account">
        <Avatar name={profile.username} url={profile.profile_picture_url} size={56} />
        <div class="grow account-who">
          <strong title={profile.username}>{profile.username}</strong>
          {profile.email ? (
            <div class="muted" title={profile.email}>
              {profile.email}
            </div>
          ) : null}
        </div>
        <Button kind="secondary" onClick={open('/account/settings')}>
          Manage account <ExternalIcon />
        </Button>
      </section>

      <section class="panel download" aria-label="Downloads">
        <div class="setting-row">
          <div class="grow">
            <strong id="limit-label">Limit download speed</strong>
            <div class="muted">Keep some bandwidth for other apps while games download.</div>
          </div>
          <button
            type="button"
            role="switch"
            class="switch"
            aria-checked={on}
            aria-label="Limit download speed"
            disabled={s.limit === null}
            onClick={() => void model.switchTo(!on)}
          >
            <span class="knob" />
          </button>
        </div>
        {on ? (
          <div class="limit-controls">
            <div class="chips">
              {QUICK_LIMITS.map((n) => (
                <button
                  type="button"
                  key={n}
                  class={`chip${n === limit ? ' selected' : ''}`}
                  aria-pressed={n === limit}
                  onClick={() => void model.chip(n)}
                >
                  {n} Mbps
                </button>
              ))}
            </div>
            <div class="limit-field">
              <input
                type="number"
                min={DOWNLOAD_LIMIT_MBPS.min}
                max={DOWNLOAD_LIMIT_MBPS.max}
                step={1}
                inputMode="numeric"
                aria-label="Download limit in megabits per second"
                value={s.limitText}
                onInput={(e) => model.type((e.target as HTMLInputElement).value)}
                onBlur={() => void model.commit()}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
                }}
              />
              <span>Mbps</span>
            </div>
            <p class="muted estimate">≈ {format_bytes(limit * 125_000)}/s</p>
          </div>
        ) : null}
        {s.limitError ? <Alert tone="danger">{s.limitError}</Alert> : null}
      </section>

      <section class="panel app-facts" aria-label="App">
        <dl>
          <div class="detail-row">
            <dt>Version</dt>
            <dd>{s.app?.version ?? '—'}</dd>
          </div>
          <div class="detail-row">
            <dt>Platform</dt>
            <dd>{s.app ? platformName(s.app.platform) : '—'}</dd>
          </div>
          <div class="detail-row">
            <dt>Website</dt>
            <dd>{s.app ? withoutScheme(s.app.website) : '—'}</dd>
          </div>
        </dl>
      </section>

      <section class="panel sign-out" aria-label="Sign out">
        <div class="grow">
          <strong>Sign out</strong>
          <div class="muted">This removes your session from this computer. Installed games stay on your disk.</div>
        </div>
        <Button kind="danger" onClick={signOut}>
          <SignOutIcon /> Sign out
        </Button>
      </section>

      <p class="legal">
        <button type="button" class="btn link" onClick={open('/terms')}>
          Terms of Use
        </button>
        <span aria-hidden="true">·</span>
        <button type="button" class="btn link" onClick={open('/privacy')}>
          Privacy Policy
        </button>
      </p>
    </div>
  );
}
