// The page's half of the shell's page API, run in the page's own world in the top frame only,
// at document start. It installs window.__VELMO_SHELL__ with invoke(), listen() and emit().
// It holds no key and nothing else a page script could misuse: each call goes as text in a DOM
// event to the shell's half, which runs in a script world of its own (see PROTOCOL.md).
(function () {
  'use strict';
  if (window.top !== window) return;
  if (Object.prototype.hasOwnProperty.call(window, '__VELMO_SHELL__')) return;

  const CALL = __VELMO_CALL_EVENT__;
  const ANSWER = __VELMO_ANSWER_EVENT__;
  const HELLO = __VELMO_HELLO_EVENT__;
  const READY = __VELMO_READY_EVENT__;
  const NOT_AVAILABLE = 'the shell\'s page bridge is not available';

  // Taken now, before page scripts run, so that later changes to the globals don't break calls.
  const doc = document;
  const apply = Reflect.apply;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const addEventListener = EventTarget.prototype.addEventListener;
  const stopImmediatePropagation = Event.prototype.stopImmediatePropagation;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const CustomEventType = CustomEvent;
  const createObject = Object.create;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const jsonParse = JSON.parse;
  const jsonStringify = JSON.stringify;
  const ArrayBufferType = ArrayBuffer;
  const Uint8ArrayType = Uint8Array;
  const isView = ArrayBuffer.isView;
  const fromCharCode = String.fromCharCode;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const join = Array.prototype.join;
  const PromiseType = Promise;
  const rejected = (text) => apply(Promise.reject, PromiseType, [text]);
  const MapType = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const StringType = String;

  let nextId = 1;
  const pending = new MapType();  // id -> [resolve, reject]
  const listeners = new MapType();  // event -> Map(id -> handler)
  let queued = [];  // call texts sent before the shell's half was there
  let shellReady = false;

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return StringType(error);
  }

  // Dispatches `text` synchronously; true when the shell's half took it.
  function post(name, text) {
    const init = createObject(null);
    if (text !== undefined) init.detail = text;
    init.cancelable = true;
    return !apply(dispatchEvent, doc, [new CustomEventType(name, init)]);
  }

  function settle(id, ok, value) {
    const entry = apply(mapGet, pending, [id]);
    if (!entry) return;
    apply(mapDelete, pending, [id]);
    entry[ok ? 0 : 1](value);
  }

  function isPending(id) {
    return apply(mapGet, pending, [id]) !== undefined;
  }

  function send(id, text) {
    return new PromiseType(function (resolve, reject) {
      apply(mapSet, pending, [id, [resolve, reject]]);
      if (!shellReady) {
        queued[queued.length] = [id, text];
      } else if (!post(CALL, text)) {
        settle(id, false, NOT_AVAILABLE);
      }
    });
  }

  function bytesText(bytes) {
    const parts = [];
    const CHUNK = 8192;
    for (let at = 0; at < bytes.length; at += CHUNK) {
      parts[parts.length] = apply(fromCharCode, null, new Uint8ArrayType(bytes.buffer, bytes.byteOffset + at,
                                                                      Math.min(CHUNK, bytes.length - at)));
    }
    return apply(join, parts, ['']);
  }

  // Always a promise: it settles with the command's answer, or rejects with an error text.
  function invoke(cmd, args) {
    try {
      if (typeof cmd !== 'string') return rejected('invoke: the command name must be a string');
      const id = nextId++;
      let text;
      if (args instanceof ArrayBufferType || isView(args)) {
        const bytes = args instanceof ArrayBufferType ? new Uint8ArrayType(args)
            : new Uint8ArrayType(args.buffer, args.byteOffset, args.byteLength);
        text = 'B' + id + '\n' + jsonStringify(cmd) + '\n' + bytesText(bytes);
      } else {
        // Plain JSON data only: what JSON can't carry (functions, undefined members) is dropped
        // as JSON.stringify drops it, and cycles reject.
        text = 'J' + id + '\n' + jsonStringify([cmd, args === undefined ? null : args]);
      }
      return send(id, text);
    } catch (error) {
      return rejected(errorText(error));
    }
  }

  // "<id>\nR<JSON>" resolves the call of that id, "<id>\nE<text>" rejects it.
  // The answers of this half's own calls are seen by no page listener; answers to call events
  // a page script dispatched itself go on to that script.
  function onAnswer(event) {
    const text = apply(detailOf, event, []);
    if (typeof text !== 'string') return;
    const cut = apply(indexOf, text, ['\n']);
    if (cut < 1) return;
    const id = +apply(slice, text, [0, cut]);
    if (!isPending(id)) return;
    apply(stopImmediatePropagation, event, []);
    const kind = text[cut + 1];
    const rest = apply(slice, text, [cut + 2]);
    if (kind === 'E') return settle(id, false, rest);
    let value = null;
    try {
      value = rest.length ? jsonParse(rest) : null;
    } catch (e) {
      return settle(id, false, 'the shell sent an answer that is not JSON');
    }
    settle(id, true, value);
  }

  function onReady(event) {
    apply(stopImmediatePropagation, event, []);
    if (shellReady) return;
    shellReady = true;
    const waiting = queued;
    queued = [];
    for (let i = 0; i < waiting.length; i++) {
      if (!post(CALL, waiting[i][1])) settle(waiting[i][0], false, NOT_AVAILABLE);
    }
  }

  apply(addEventListener, window, [ANSWER, onAnswer, true]);
  apply(addEventListener, window, [READY, onReady, true]);
  // The shell's half may have started first: it answers the hello by cancelling it.
  shellReady = post(HELLO);

  // Events: handlers live here; the native side learns which events this page listens for and
  // sends each one through __deliver().
  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen: the handler must be a function');
    const id = nextId++;
    let byId = apply(mapGet, listeners, [event]);
    if (!byId) {
      byId = new MapType();
      apply(mapSet, listeners, [event, byId]);
    }
    apply(mapSet, byId, [id, handler]);
    invoke('plugin:event|listen', { event: event, handler: id }).catch(function () {});
    let active = true;
    return function unlisten() {
      if (!active) return;
      active = false;
      const current = apply(mapGet, listeners, [event]);
      if (current) {
        apply(mapDelete, current, [id]);
        if (current.size === 0) apply(mapDelete, listeners, [event]);
      }
      invoke('plugin:event|unlisten', { event: event, eventId: id }).catch(function () {});
    };
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }

  function deliver(event, payload) {
    const byId = apply(mapGet, listeners, [event]);
    if (!byId) return;
    Array.from(byId.entries()).forEach(function (entry) {
      try {
        entry[1]({ event: event, id: entry[0], payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  const api = freeze({
    invoke: invoke,
    listen: listen,
    emit: emit,
    __deliver: deliver,
  });
  defineProperty(window, '__VELMO_SHELL__', {
    value: api,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
