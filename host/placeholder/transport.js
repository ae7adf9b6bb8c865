// Compiled from ui/transport/transport.ts by ui/transport/build; do not edit.
"use strict";
var orvaneTransport = (() => {
  var __defProp = Object.defineProperty;
  var __getOwnPropDesc = Object.getOwnPropertyDescriptor;
  var __getOwnPropNames = Object.getOwnPropertyNames;
  var __hasOwnProp = Object.prototype.hasOwnProperty;
  var __export = (target, all) => {
    for (var name in all)
      __defProp(target, name, { get: all[name], enumerable: true });
  };
  var __copyProps = (to, from, except, desc) => {
    if (from && typeof from === "object" || typeof from === "function") {
      for (let key of __getOwnPropNames(from))
        if (!__hasOwnProp.call(to, key) && key !== except)
          __defProp(to, key, { get: () => from[key], enumerable: !(desc = __getOwnPropDesc(from, key)) || desc.enumerable });
    }
    return to;
  };
  var __toCommonJS = (mod) => __copyProps(__defProp({}, "__esModule", { value: true }), mod);

  // ui/transport/transport.ts
  var transport_exports = {};
  __export(transport_exports, {
    DRAG_REGION_ATTRIBUTE: () => DRAG_REGION_ATTRIBUTE,
    WINDOW_EVENT: () => WINDOW_EVENT,
    devHostToken: () => devHostToken,
    hostKind: () => hostKind,
    invoke: () => invoke,
    listen: () => listen,
    toCommandError: () => toCommandError
  });
  var DRAG_REGION_ATTRIBUTE = "data-drag-region";
  var WINDOW_EVENT = "orvane-event";
  function webkitHandlers() {
    const w = globalThis;
    return w.webkit?.messageHandlers;
  }
  function toCommandError(value) {
    if (value !== null && typeof value === "object") {
      const v = value;
      if (typeof v.code === "string" && typeof v.message === "string")
        return { code: v.code, message: v.message };
    }
    if (typeof value === "string")
      return value;
    if (value instanceof Error)
      return value.message;
    return String(value);
  }
  function settle(envelope) {
    if (envelope !== null && typeof envelope === "object") {
      const e = envelope;
      if ("ok" in e)
        return e.ok;
      if ("err" in e)
        throw toCommandError(e.err);
    }
    throw toCommandError(envelope ?? "The launcher sent an empty answer.");
  }
  function windowTransport(handlers) {
    const channel = handlers.orvane;
    return {
      async invoke(cmd, args) {
        let answer;
        try {
          answer = await channel.postMessage(JSON.stringify({ cmd, args }));
        } catch (e) {
          throw toCommandError(e);
        }
        return settle(typeof answer === "string" ? JSON.parse(answer) : answer);
      },
      listen(event, handler) {
        const receive = (e) => {
          const detail = e.detail;
          if (detail && detail.event === event)
            handler(detail.payload);
        };
        window.addEventListener(WINDOW_EVENT, receive);
        return () => window.removeEventListener(WINDOW_EVENT, receive);
      }
    };
  }
  function installDragRegions(handlers) {
    const windowChannel = handlers.orvane_window;
    if (!windowChannel)
      return;
    document.addEventListener("mousedown", (e) => {
      if (e.button !== 0 || !(e.target instanceof Element))
        return;
      if (!e.target.closest(`[${DRAG_REGION_ATTRIBUTE}]`))
        return;
      if (e.target.closest("button, a, input, textarea, select, label, [contenteditable]"))
        return;
      e.preventDefault();
      void windowChannel.postMessage({ op: "drag" });
    });
  }
  var TOKEN_KEY = Symbol.for("orvane.devhost.token");
  function devHostToken() {
    const store = globalThis;
    if (store[TOKEN_KEY] === void 0 && typeof location !== "undefined") {
      const address = new URL(location.href);
      store[TOKEN_KEY] = address.searchParams.get("token") ?? "";
      if (address.searchParams.has("token") && typeof history !== "undefined") {
        address.searchParams.delete("token");
        history.replaceState(history.state, "", address.pathname + address.search + address.hash);
      }
    }
    return store[TOKEN_KEY] ?? "";
  }
  function devHostTransport() {
    const token = devHostToken();
    let source;
    return {
      async invoke(cmd, args) {
        let res;
        try {
          res = await fetch("/invoke", {
            method: "POST",
            headers: { "Content-Type": "application/json", "X-Orvane-Token": token },
            body: JSON.stringify({ cmd, args })
          });
        } catch (e) {
          throw toCommandError(e);
        }
        const text = await res.text();
        let envelope;
        try {
          envelope = JSON.parse(text);
        } catch {
          throw text || `The launcher answered ${res.status}.`;
        }
        return settle(envelope);
      },
      listen(event, handler) {
        source ?? (source = new EventSource(`/events?token=${encodeURIComponent(token)}`));
        const receive = (e) => {
          let payload;
          try {
            payload = JSON.parse(e.data);
          } catch {
            return;
          }
          handler(payload);
        };
        const stream = source;
        stream.addEventListener(event, receive);
        return () => stream.removeEventListener(event, receive);
      }
    };
  }
  var chosen;
  function transport() {
    if (!chosen) {
      const handlers = webkitHandlers();
      chosen = handlers?.orvane ? windowTransport(handlers) : devHostTransport();
    }
    return chosen;
  }
  function invoke(cmd, args = {}) {
    return transport().invoke(cmd, args);
  }
  function listen(event, handler) {
    return transport().listen(event, handler);
  }
  if (typeof document !== "undefined") {
    const handlers = webkitHandlers();
    if (handlers)
      installDragRegions(handlers);
    else
      devHostToken();
  }
  function hostKind() {
    return webkitHandlers()?.orvane ? "window" : "devhost";
  }
  return __toCommonJS(transport_exports);
})();
