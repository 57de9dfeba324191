// The page API of the desktop framework: window.__VELMOR__.
//
// Installed at document start in the top frame of the pages that may talk to
// the program. Calls travel to the program as script messages carrying this
// page's invoke key, which lives only in this closure: frames and scripts
// that did not get this script cannot produce a call the program accepts.
(function () {
  "use strict";
  if (window.__VELMOR__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.velmor;
  if (!port) return;
  const post = port.postMessage.bind(port);
  const KEY = __VELMOR_INVOKE_KEY__;
  const CHANNEL_PREFIX = "__CHANNEL__:";
  const FETCH = "plugin:__channel__|fetch";

  const pending = new Map();
  function randomId() {
    const a = new Uint32Array(1);
    crypto.getRandomValues(a);
    return a[0];
  }

  function toBase64(bytes) {
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }
  function fromBase64(text) {
    const s = atob(text);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out.buffer;
  }

  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      let id = randomId();
      while (pending.has(id)) id = randomId();
      const message = { key: KEY, cmd: String(cmd), id: id };
      if (args instanceof ArrayBuffer) {
        message.bytes = toBase64(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        message.payload = args === undefined ? {} : args;
      }
      let text;
      try {
        text = JSON.stringify(message);
      } catch (e) {
        reject(String(e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      post(text);
    });
  }

  function answer(id, ok, value) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value);
    else p.reject(value);
  }

  // Channels: the program sends numbered messages; they reach onmessage in
  // order even when a large one has to be fetched first.
  const channels = new Map();
  let nextChannelId = 1;
  class Channel {
    #onmessage = function () {};
    #next = 0;
    #held = new Map();
    constructor(onmessage) {
      this.id = nextChannelId++;
      channels.set(this.id, this);
      if (typeof onmessage === "function") this.#onmessage = onmessage;
    }
    set onmessage(handler) {
      this.#onmessage = handler;
    }
    get onmessage() {
      return this.#onmessage;
    }
    __deliver(index, value) {
      this.#held.set(index, value);
      while (this.#held.has(this.#next)) {
        const v = this.#held.get(this.#next);
        this.#held.delete(this.#next);
        this.#next++;
        try {
          this.#onmessage(v);
        } catch (e) {
          console.error(e);
        }
      }
    }
    toJSON() {
      return CHANNEL_PREFIX + this.id;
    }
  }

  function decode(kind, data) {
    return kind === "b" ? fromBase64(data) : data;
  }

  function channelMessages(batch) {
    for (const [id, index, kind, data] of batch) {
      const channel = channels.get(id);
      if (!channel) continue;
      if (kind === "f") {
        invoke(FETCH, { channel: id, index: index }).then(
          function (m) {
            channel.__deliver(index, decode(m.kind, m.data));
          },
          function () {
            channel.__deliver(index, undefined);
          }
        );
      } else {
        channel.__deliver(index, decode(kind, data));
      }
    }
  }

  // Events: listeners are kept here; the program learns which events this
  // page listens to, so it only sends those.
  const listeners = new Map();
  async function listen(event, handler) {
    const id = randomId();
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    try {
      await invoke("plugin:event|listen", { event: event, handler: id });
    } catch (e) {
      listeners.get(event).delete(id);
      throw e;
    }
    return function () {
      return unlisten(event, id);
    };
  }
  async function unlisten(event, id) {
    const m = listeners.get(event);
    if (m) m.delete(id);
    await invoke("plugin:event|unlisten", { event: event, eventId: id });
  }
  async function once(event, handler) {
    const stop = await listen(event, function (e) {
      stop();
      handler(e);
    });
    return stop;
  }
  function deliverEvent(event, payload) {
    const m = listeners.get(event);
    if (!m) return;
    for (const [id, handler] of Array.from(m)) {
      try {
        handler({ event: event, id: id, payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
  }
  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload });
  }
  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload });
  }

  // Drag regions: a press on an element marked data-velmor-drag-region moves
  // the window; a double press toggles maximize.
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest("[data-velmor-drag-region]")) return;
    e.preventDefault();
    const cmd = e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    invoke(cmd).catch(function () {});
  });

  const api = {
    invoke: invoke,
    Channel: Channel,
    event: Object.freeze({ listen: listen, once: once, unlisten: unlisten, emit: emit, emitTo: emitTo }),
  };
  Object.defineProperty(api, "__answer", { value: answer });
  Object.defineProperty(api, "__channel", { value: channelMessages });
  Object.defineProperty(api, "__event", { value: deliverEvent });
  Object.defineProperty(window, "__VELMOR__", { value: Object.freeze(api), enumerable: false });
})();
