// The page API of the desktop framework: window.__VELMOR__.
//
// Installed at document start in the top frame of the pages that may talk to
// the program, before any script of the page runs. It holds no key and cannot
// reach the program itself: each call is handed to the framework's bridge
// script, which lives in a script world of its own that neither the page's
// scripts nor any frame can reach, and which adds this page's invoke key.
// What the API uses is taken here, at document start, so that page scripts
// that later replace globals (JSON, events, promises, collections) neither
// see nor change what a call carries.
(function () {
  "use strict";
  if (window.__VELMOR__) return;
  const CALL_EVENT = "__velmor_call__";
  const REFUSED_EVENT = "__velmor_refused__";
  const CHANNEL_PREFIX = "__CHANNEL__:";
  const FETCH = "plugin:__channel__|fetch";

  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const PromiseOf = Promise;
  const MapOf = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapHas = Map.prototype.has;
  const mapDelete = Map.prototype.delete;
  const mapEntries = Map.prototype.entries;
  const iteratorNext = Object.getPrototypeOf(new Map().entries()).next;
  const CustomEventOf = CustomEvent;
  const dispatchOnWindow = EventTarget.prototype.dispatchEvent.bind(window);
  const listenOnWindow = EventTarget.prototype.addEventListener.bind(window);
  const listenOnDocument = EventTarget.prototype.addEventListener.bind(document);
  const getRandomValues = Crypto.prototype.getRandomValues.bind(crypto);
  const btoaOf = window.btoa.bind(window);
  const atobOf = window.atob.bind(window);
  const fromCharCode = String.fromCharCode;
  const charCodeAt = String.prototype.charCodeAt;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const subarray = Uint8Array.prototype.subarray;
  const Uint8ArrayOf = Uint8Array;
  const Uint32ArrayOf = Uint32Array;
  const ArrayBufferOf = ArrayBuffer;
  const isView = ArrayBuffer.isView;
  const StringOf = String;
  const ElementOf = Element;
  const closest = Element.prototype.closest;
  const consoleError = console.error.bind(console);

  function get(map, key) {
    return apply(mapGet, map, [key]);
  }
  function put(map, key, value) {
    apply(mapSet, map, [key, value]);
  }
  function has(map, key) {
    return apply(mapHas, map, [key]);
  }
  function remove(map, key) {
    return apply(mapDelete, map, [key]);
  }
  // The entries of a map as they are now, in their order.
  function entries(map) {
    const out = [];
    const it = apply(mapEntries, map, []);
    for (let step = apply(iteratorNext, it, []); !step.done; step = apply(iteratorNext, it, [])) {
      out[out.length] = step.value;
    }
    return out;
  }

  const pending = new MapOf();
  function randomId() {
    const a = new Uint32ArrayOf(1);
    getRandomValues(a);
    return a[0];
  }

  function toBase64(bytes) {
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += apply(fromCharCode, null, apply(subarray, bytes, [i, i + 0x8000]));
    }
    return btoaOf(s);
  }
  function fromBase64(text) {
    const s = atobOf(text);
    const out = new Uint8ArrayOf(s.length);
    for (let i = 0; i < s.length; i++) out[i] = apply(charCodeAt, s, [i]);
    return out.buffer;
  }

  // The arguments as the bridge carries them: "b" and Base64 for bytes, "j"
  // and JSON text for anything else.
  function encodeArguments(args) {
    if (args instanceof ArrayBufferOf) return "b" + toBase64(new Uint8ArrayOf(args));
    if (isView(args)) {
      return "b" + toBase64(new Uint8ArrayOf(args.buffer, args.byteOffset, args.byteLength));
    }
    const text = stringify(args === undefined ? {} : args);
    return "j" + (text === undefined ? "{}" : text);
  }

  function invoke(cmd, args) {
    return new PromiseOf(function (resolve, reject) {
      let id = randomId();
      while (has(pending, id)) id = randomId();
      const name = StringOf(cmd);
      let call;
      try {
        call = id + "\n" + stringify(name) + "\n" + encodeArguments(args);
      } catch (e) {
        reject(StringOf(e));
        return;
      }
      put(pending, id, { resolve: resolve, reject: reject, cmd: name });
      // The bridge takes the call by cancelling the event; an event nobody
      // took means this page has no bridge (any more).
      const taken = !dispatchOnWindow(
        new CustomEventOf(CALL_EVENT, { detail: call, cancelable: true })
      );
      if (!taken) {
        remove(pending, id);
        reject("The program cannot be reached from this page");
      }
    });
  }

  // Channel messages the program queued before an answer reach the page
  // before it: while a large one is still being fetched, later answers wait
  // in the order they came.
  let fetching = 0;
  const heldAnswers = new MapOf();
  let nextHeld = 0;
  let firstHeld = 0;
  function settle(id, ok, value) {
    const p = get(pending, id);
    if (!p) return;
    remove(pending, id);
    if (ok) p.resolve(value);
    else p.reject(value);
  }
  function answer(id, ok, value) {
    const p = get(pending, id);
    if (!p) return;
    if (fetching > 0 && p.cmd !== FETCH) {
      put(heldAnswers, nextHeld++, [id, ok, value]);
      return;
    }
    settle(id, ok, value);
  }
  function fetchSettled() {
    fetching--;
    while (fetching === 0 && firstHeld < nextHeld) {
      const a = get(heldAnswers, firstHeld);
      remove(heldAnswers, firstHeld);
      firstHeld++;
      settle(a[0], a[1], a[2]);
    }
  }

  // The bridge refuses the calls of a page that the program does not admit.
  listenOnWindow(
    REFUSED_EVENT,
    function (e) {
      const detail = e.detail;
      if (typeof detail !== "string") return;
      const end = apply(indexOf, detail, ["\n"]);
      const id = +apply(slice, detail, [0, end < 0 ? detail.length : end]);
      const p = get(pending, id);
      if (p) answer(id, false, "Command " + p.cmd + " not allowed by ACL");
    },
    true
  );

  // Channels: the program sends numbered messages; they reach onmessage in
  // order even when a large one has to be fetched first.
  const channels = new MapOf();
  let nextChannelId = 1;
  class Channel {
    #onmessage = function () {};
    #next = 0;
    #held = new MapOf();
    constructor(onmessage) {
      this.id = nextChannelId++;
      put(channels, this.id, this);
      if (typeof onmessage === "function") this.#onmessage = onmessage;
    }
    set onmessage(handler) {
      this.#onmessage = handler;
    }
    get onmessage() {
      return this.#onmessage;
    }
    __deliver(index, value) {
      put(this.#held, index, value);
      while (has(this.#held, this.#next)) {
        const v = get(this.#held, this.#next);
        remove(this.#held, this.#next);
        this.#next++;
        try {
          this.#onmessage(v);
        } catch (e) {
          consoleError(e);
        }
      }
    }
    toJSON() {
      return CHANNEL_PREFIX + this.id;
    }
  }
  freeze(Channel);
  freeze(Channel.prototype);

  function decode(kind, data) {
    return kind === "b" ? fromBase64(data) : data;
  }

  function channelMessages(batch) {
    for (let i = 0; i < batch.length; i++) {
      const id = batch[i][0];
      const index = batch[i][1];
      const kind = batch[i][2];
      const data = batch[i][3];
      const channel = get(channels, id);
      if (!channel) continue;
      if (kind === "f") {
        fetching++;
        invoke(FETCH, { channel: id, index: index }).then(
          function (m) {
            channel.__deliver(index, decode(m.kind, m.data));
            fetchSettled();
          },
          function () {
            channel.__deliver(index, undefined);
            fetchSettled();
          }
        );
      } else {
        channel.__deliver(index, decode(kind, data));
      }
    }
  }

  // Events: listeners are kept here; the program learns which events this
  // page listens to, so it only sends those.
  const listeners = new MapOf();
  async function listen(event, handler) {
    const id = randomId();
    if (!has(listeners, event)) put(listeners, event, new MapOf());
    put(get(listeners, event), id, handler);
    try {
      await invoke("plugin:event|listen", { event: event, handler: id });
    } catch (e) {
      remove(get(listeners, event), id);
      throw e;
    }
    return function () {
      return unlisten(event, id);
    };
  }
  async function unlisten(event, id) {
    const m = get(listeners, event);
    if (m) remove(m, id);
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
    const m = get(listeners, event);
    if (!m) return;
    const all = entries(m);
    for (let i = 0; i < all.length; i++) {
      try {
        all[i][1]({ event: event, id: all[i][0], payload: payload });
      } catch (e) {
        consoleError(e);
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
  listenOnDocument("mousedown", function (e) {
    if (e.button !== 0 || !(e.target instanceof ElementOf)) return;
    if (!apply(closest, e.target, ["[data-velmor-drag-region]"])) return;
    e.preventDefault();
    const cmd =
      e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    invoke(cmd).catch(function () {});
  });

  const api = {
    invoke: invoke,
    Channel: Channel,
    event: freeze({ listen: listen, once: once, unlisten: unlisten, emit: emit, emitTo: emitTo }),
  };
  defineProperty(api, "__answer", { value: answer });
  defineProperty(api, "__channel", { value: channelMessages });
  defineProperty(api, "__event", { value: deliverEvent });
  defineProperty(window, "__VELMOR__", { value: freeze(api), enumerable: false });
})();
