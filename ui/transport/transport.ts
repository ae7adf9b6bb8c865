// How the interface reaches the back end. The same `invoke` and `listen` work in
// the launcher window (WebKit script message handlers, events evaluated into the
// page) and in a browser opened on the dev host (POST /invoke, Server-Sent
// Events on /events). Which one is chosen once, at the first call.

// What a rejected call carries: a `{code, message}` failure of a command, or the
// bridge's own plain-text refusal (unknown command, bad argument).
export type CommandError = { code: string; message: string } | string;

export type Unlisten = () => void;
export type EventHandler<T = unknown> = (payload: T) => void;

// The attribute that makes an element (and what it holds) move the window.
export const DRAG_REGION_ATTRIBUTE = 'data-drag-region';

// The window evaluates every event into the page as a DOM event of this name.
export const WINDOW_EVENT = 'orvane-event';

interface Envelope {
  ok?: unknown;
  err?: unknown;
}

interface Transport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Unlisten;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown> | undefined;
}

interface WebKitHandlers {
  orvane?: MessageHandler;
  orvane_window?: MessageHandler;
}

function webkitHandlers(): WebKitHandlers | undefined {
  const w = globalThis as unknown as { webkit?: { messageHandlers?: WebKitHandlers } };
  return w.webkit?.messageHandlers;
}

// The error value the interface shows: a well-formed command failure stays an
// object, anything else becomes text.
export function toCommandError(value: unknown): CommandError {
  if (value !== null && typeof value === 'object') {
    const v = value as Record<string, unknown>;
    if (typeof v.code === 'string' && typeof v.message === 'string') return { code: v.code, message: v.message };
  }
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  return String(value);
}

function settle(envelope: unknown): unknown {
  if (envelope !== null && typeof envelope === 'object') {
    const e = envelope as Envelope;
    if ('ok' in e) return e.ok;
    if ('err' in e) throw toCommandError(e.err);
  }
  throw toCommandError(envelope ?? 'The launcher sent an empty answer.');
}

// ---- the launcher window ----

function windowTransport(handlers: WebKitHandlers): Transport {
  const channel = handlers.orvane as MessageHandler;
  return {
    async invoke(cmd, args) {
      // JSON text both ways: WebKit's own conversion of objects between the
      // processes does not keep key order, and results rely on it.
      let answer: unknown;
      try {
        answer = await channel.postMessage(JSON.stringify({ cmd, args }));
      } catch (e) {
        throw toCommandError(e);
      }
      return settle(typeof answer === 'string' ? JSON.parse(answer) : answer);
    },
    listen(event, handler) {
      const receive = (e: Event) => {
        const detail = (e as CustomEvent<{ event: string; payload: unknown }>).detail;
        if (detail && detail.event === event) handler(detail.payload);
      };
      window.addEventListener(WINDOW_EVENT, receive);
      return () => window.removeEventListener(WINDOW_EVENT, receive);
    },
  };
}

// A press of the main button on a drag region (but not on a control inside it)
// asks the window to follow the pointer.
function installDragRegions(handlers: WebKitHandlers): void {
  const windowChannel = handlers.orvane_window;
  if (!windowChannel) return;
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest(`[${DRAG_REGION_ATTRIBUTE}]`)) return;
    if (e.target.closest('button, a, input, textarea, select, label, [contenteditable]')) return;
    e.preventDefault();
    void windowChannel.postMessage({ op: 'drag' });
  });
}

// ---- the dev host in a browser ----

// The dev host hands the page its token once, in the address it prints
// (?token=...). The page keeps it in memory for its life and takes it out of
// the visible address; nothing stores it, and no cookie carries it (a cookie of
// 127.0.0.1 would go to every other port of the machine). Every copy of this
// module on the page reads the same one.
const TOKEN_KEY = Symbol.for('orvane.devhost.token');

export function devHostToken(): string {
  const store = globalThis as unknown as Record<symbol, string | undefined>;
  if (store[TOKEN_KEY] === undefined && typeof location !== 'undefined') {
    const address = new URL(location.href);
    store[TOKEN_KEY] = address.searchParams.get('token') ?? '';
    if (address.searchParams.has('token') && typeof history !== 'undefined') {
      address.searchParams.delete('token');
      history.replaceState(history.state, '', address.pathname + address.search + address.hash);
    }
  }
  return store[TOKEN_KEY] ?? '';
}

function devHostTransport(): Transport {
  const token = devHostToken();
  let source: EventSource | undefined;

  return {
    async invoke(cmd, args) {
      let res: Response;
      try {
        res = await fetch('/invoke', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Orvane-Token': token },
          body: JSON.stringify({ cmd, args }),
        });
      } catch (e) {
        throw toCommandError(e);
      }
      const text = await res.text();
      let envelope: unknown;
      try {
        envelope = JSON.parse(text);
      } catch {
        throw text || `The launcher answered ${res.status}.`;
      }
      return settle(envelope);
    },
    listen(event, handler) {
      // One stream for every listener; the browser reconnects it by itself.
      source ??= new EventSource(`/events?token=${encodeURIComponent(token)}`);
      const receive = (e: MessageEvent<string>) => {
        let payload: unknown;
        try {
          payload = JSON.parse(e.data);
        } catch {
          return;
        }
        handler(payload);
      };
      const stream = source;
      stream.addEventListener(event, receive as EventListener);
      return () => stream.removeEventListener(event, receive as EventListener);
    },
  };
}

let chosen: Transport | undefined;

function transport(): Transport {
  if (!chosen) {
    const handlers = webkitHandlers();
    chosen = handlers?.orvane ? windowTransport(handlers) : devHostTransport();
  }
  return chosen;
}

// Runs a command; resolves with its result, rejects with a CommandError.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport().invoke(cmd, args) as Promise<T>;
}

// Calls `handler` with the payload of every `event` until the returned function is called.
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Unlisten {
  return transport().listen(event, handler as EventHandler);
}

// Drag regions work from the moment the script runs, before any call; in a
// browser the token is taken from the address before anything else runs.
if (typeof document !== 'undefined') {
  const handlers = webkitHandlers();
  if (handlers) installDragRegions(handlers);
  else devHostToken();
}

// Which host the page talks to (for diagnostics).
export function hostKind(): 'window' | 'devhost' {
  return webkitHandlers()?.orvane ? 'window' : 'devhost';
}
