import type { ButtonHTMLAttributes, ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { DRAG_REGION_ATTRIBUTE } from '../../transport/transport';
import { avatarPicture, type BarView } from '../models/bars';

export function DragStrip() {
  return <div class="drag-strip" {...{ [DRAG_REGION_ATTRIBUTE]: '' }} />;
}

export function Logo({ size, class: cls }: { size: number; class?: string }) {
  return <img class={`logo${cls ? ` ${cls}` : ''}`} src="logo.png" width={size} height={size} alt="Orvane" draggable={false} />;
}

export function Splash() {
  return (
    <div class="screen splash">
      <DragStrip />
      <Logo size={64} class="pulse" />
    </div>
  );
}

export function Avatar({ name, url, size }: { name: string; url?: string | null; size: number }) {
  const picture = avatarPicture(url);
  const style = { width: `${size}px`, height: `${size}px` };
  if (picture) return <img class="avatar" src={picture} alt="" style={style} draggable={false} />;
  return (
    <span class="avatar letter" style={{ ...style, fontSize: `${size * 0.42}px` }} aria-hidden="true">
      {(name[0] ?? '?').toUpperCase()}
    </span>
  );
}

export function ProgressBar({ view }: { view: BarView }) {
  const fill =
    view.percent === null ? (
      <div class="bar-fill sliding" />
    ) : (
      <div class="bar-fill" style={{ transform: `scaleX(${view.percent / 100})` }} />
    );
  // What is unpacked already, inside what is downloaded (or under the sliding
  // fill once the download is done): a lighter part of the same bar.
  const inner =
    view.inner !== undefined ? (
      <div class="bar-inner" style={{ transform: `scaleX(${view.inner / 100})` }} />
    ) : null;
  const q = view.quoted;
  return (
    <div class={`progress${view.muted ? ' muted' : ''}`}>
      <div
        class="bar-track"
        role="progressbar"
        aria-label={view.label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={view.percent === null ? undefined : Math.round(view.percent)}
        aria-valuetext={view.percentText ? [view.percentText, view.text].filter(Boolean).join(', ') : undefined}
      >
        {fill}
        {inner}
      </div>
      <div class="bar-line">
        <span class="bar-label">
          {view.label}
          {view.percentText ? <span class="bar-percent"> {view.percentText}</span> : null}
        </span>
        {q ? (
          <span class="bar-text quoted" title={view.text}>
            <span class="keep">{q.before}</span>
            <span class="name">{q.name}</span>
            <span class="keep">{q.after}</span>
          </span>
        ) : (
          <span class="bar-text">{view.text}</span>
        )}
      </div>
      {view.sub !== undefined ? <div class="bar-sub">{view.sub}</div> : null}
    </div>
  );
}

// Artwork from the service, or the golden-violet box when there is none or
// it cannot be shown. The box carries no text: the name stands beside it.
export function Art({ src, class: cls }: { src?: string | null; class?: string }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (src && failed !== src)
    return <img class={`art ${cls ?? ''}`} src={src} alt="" draggable={false} onError={() => setFailed(src)} />;
  return <div class={`art art-fallback ${cls ?? ''}`} aria-hidden="true" />;
}

export function Alert({ tone, children }: { tone: 'danger' | 'warning'; children: ComponentChildren }) {
  return (
    <div class={`alert ${tone}`} role={tone === 'danger' ? 'alert' : 'status'}>
      {children}
    </div>
  );
}

type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  kind?: 'primary' | 'secondary' | 'quiet' | 'danger' | 'link' | 'danger-text';
  large?: boolean;
  wide?: boolean;
};

export function Button({ kind = 'secondary', large, wide, class: cls, children, ...rest }: ButtonProps) {
  const classes = ['btn', kind, large ? 'large' : '', wide ? 'wide' : '', (cls as string) ?? ''].filter(Boolean).join(' ');
  return (
    <button type="button" class={classes} {...rest}>
      {children}
    </button>
  );
}
