// The small observable every model is built on: immutable state replaced whole,
// so a screen re-renders from one snapshot and never from a half-updated one.
export class Store<S> {
  private listeners = new Set<() => void>();

  constructor(private current: S) {}

  get state(): S {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  protected set(next: S): void {
    this.current = next;
    for (const l of [...this.listeners]) l();
  }

  protected patch(part: Partial<S>): void {
    this.set({ ...this.current, ...part });
  }
}
