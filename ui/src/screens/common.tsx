import type { ButtonHTMLAttributes, ComponentChildren } from 'preact';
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
  return (
    <div class={`progress${view.muted ? ' muted' : ''}`}>
      <div
        class="bar-track"
        role="progressbar"
        aria-label={view.label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={view.percent === null ? undefined : Math.round(view.percent)}
      >
        {fill}
      </div>
      <div class="bar-line">
        <span class="bar-label">{view.label}</span>
        <span class="bar-text">{view.text}</span>
      </div>
    </div>
  );
}

// Artwork from the service, or the golden-violet box when there is none.
export function Art({ src, name, class: cls }: { src?: string | null; name?: string; class?: string }) {
  if (src) return <img class={`art ${cls ?? ''}`} src={src} alt="" draggable={false} />;
  return (
    <div class={`art art-fallback ${cls ?? ''}`} aria-hidden="true">
      {name ? <span>{name}</span> : null}
    </div>
  );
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
