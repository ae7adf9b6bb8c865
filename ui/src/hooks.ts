import { useEffect, useLayoutEffect, useReducer, useState } from 'preact/hooks';
import type { Store } from './store';

// Re-renders whenever the store changes; returns its current state.
export function useStore<S>(store: Store<S>): S {
  const [, force] = useReducer((n: number) => n + 1, 0);
  useLayoutEffect(() => store.subscribe(() => force(0)), [store]);
  return store.state;
}

// One model per mounted component: created once, started after mounting,
// disposed when the component goes away.
export function useModel<M extends { dispose(): void }>(create: () => M, start?: (m: M) => void): M {
  const [model] = useState(create);
  useEffect(() => {
    start?.(model);
    return () => model.dispose();
  }, [model]);
  return model;
}
