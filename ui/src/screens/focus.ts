// Keyboard focus that survives a control being replaced. Pressing Install,
// Pause or Cancel swaps the pressed button for another; without help the focus
// would fall back to the page body and a keyboard user would start over from
// the top of the window.
import type { RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';

// What takes the focus in a region that lost it: the control marked
// data-focus-first, else the region's first enabled button.
export function focusTarget(region: HTMLElement): HTMLElement | null {
  return (
    region.querySelector<HTMLElement>('[data-focus-first]:not(:disabled)') ??
    region.querySelector<HTMLElement>('button:not(:disabled)')
  );
}

function focusLost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected;
}

// While the focus was last inside `region` and nothing else took it since
// (another control, a click elsewhere), a render that removed the focused
// control hands the focus to the region's focus target.
export function useKeepFocus(region: RefObject<HTMLElement | null>): void {
  const inside = useRef(false);
  useEffect(() => {
    // Watched on the document: the region's element may come and go.
    const moved = (e: Event) => {
      const el = region.current;
      inside.current = !!el && el.contains(e.target as Node);
    };
    const press = (e: Event) => {
      const el = region.current;
      if (!el || !el.contains(e.target as Node)) inside.current = false;
    };
    document.addEventListener('focusin', moved, true);
    document.addEventListener('pointerdown', press, true);
    return () => {
      document.removeEventListener('focusin', moved, true);
      document.removeEventListener('pointerdown', press, true);
    };
  }, [region]);
  // A control given the focus only for want of the marked one (a job that has
  // just started offers Cancel before Pause): handed on once the marked one comes.
  const stopgap = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const el = region.current;
    if (!el || !inside.current) return;
    if (stopgap.current && document.activeElement === stopgap.current) {
      const marked = el.querySelector<HTMLElement>('[data-focus-first]:not(:disabled)');
      if (marked && marked !== stopgap.current) {
        stopgap.current = null;
        marked.focus({ preventScroll: true });
      }
      return;
    }
    stopgap.current = null;
    if (!focusLost()) return;
    const target = focusTarget(el);
    target?.focus({ preventScroll: true });
    if (target && !target.hasAttribute('data-focus-first')) stopgap.current = target;
  });
}

// The last control that had the focus, wherever it was. A screen laid over
// the interface makes what lies below inert, which may take the focus away
// before the screen can note where it was.
let lastFocused: HTMLElement | null = null;
if (typeof document !== 'undefined')
  document.addEventListener('focusin', (e) => (lastFocused = e.target as HTMLElement), true);

// Focus for a screen or box laid over others: taken when it opens, given back
// when it closes to what had it before (if that is still there to take it).
export function useTakeFocus(region: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const el = region.current;
    if (!el) return;
    const active = document.activeElement as HTMLElement | null;
    const candidate = active && active !== document.body ? active : lastFocused;
    const prior = candidate && !el.contains(candidate) ? candidate : null;
    if (!el.contains(document.activeElement)) (focusTarget(el) ?? el).focus({ preventScroll: true });
    return () => {
      // After the render that removes the box, once what lay below is live again.
      queueMicrotask(() => {
        if (prior && prior.isConnected && focusLost()) prior.focus({ preventScroll: true });
      });
    };
  }, []);
}
