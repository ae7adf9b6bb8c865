// A scripted back end for model tests: every call is recorded and answered by
// a handler, or left open until the test settles it by hand.
import type { Invoke, Listen } from '../src/bridge';
import type { CommandName, EventName } from '../src/commands';

interface Call {
  cmd: CommandName;
  args: Record<string, unknown>;
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeBackend {
  calls: Call[] = [];
  handlers: Partial<Record<CommandName, Handler>> = {};
  private listeners = new Map<string, Set<(p: unknown) => void>>();

  invoke: Invoke = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const call = { cmd, args, resolve, reject } as Call;
      this.calls.push(call);
      const h = this.handlers[cmd];
      if (!h) return; // left open
      try {
        Promise.resolve(h(args)).then(resolve as (v: unknown) => void, reject);
      } catch (e) {
        reject(e);
      }
    }) as never;

  listen: Listen = (event, handler) => {
    const set = this.listeners.get(event) ?? new Set();
    set.add(handler as (p: unknown) => void);
    this.listeners.set(event, set);
    return () => set.delete(handler as (p: unknown) => void);
  };

  emit(event: EventName, payload: unknown): void {
    for (const h of this.listeners.get(event) ?? []) h(payload);
  }

  listenerCount(event: EventName): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  named(cmd: CommandName): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  last(cmd: CommandName): Call {
    const all = this.named(cmd);
    if (!all.length) throw new Error(`${cmd} was never called`);
    return all[all.length - 1];
  }
}

export function fail(code: string, message: string) {
  return () => Promise.reject({ code, message });
}

// Lets every settled promise run its continuations.
export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

export function focusSource() {
  const handlers = new Set<() => void>();
  return {
    onFocus: (h: () => void) => {
      handlers.add(h);
      return () => handlers.delete(h);
    },
    focus: () => [...handlers].forEach((h) => h()),
    count: () => handlers.size,
  };
}
