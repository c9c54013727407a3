// The shell's page API, injected first into the main frame of every web view at
// document start. It installs window.__VELMO_SHELL__ with invoke() and listen().
// The per-run invoke key lives only in this closure: frames never run this script, so a
// call from any sub-frame cannot carry it and is dropped by the native bridge.
(function () {
  'use strict';
  if (window.top !== window) return;
  if (Object.prototype.hasOwnProperty.call(window, '__VELMO_SHELL__')) return;

  const invokeKey = __VELMO_INVOKE_KEY__;
  const handlerName = __VELMO_HANDLER_NAME__;
  const ipcBase = __VELMO_IPC_BASE__;

  // Taken now, before page scripts run, so later changes to the globals don't reach in.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers ? handlers[handlerName] : undefined;
  const postMessage = handler ? handler.postMessage.bind(handler) : null;
  const nativeFetch = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  const jsonParse = JSON.parse;
  const jsonStringify = JSON.stringify;
  const ArrayBufferType = ArrayBuffer;
  const isView = ArrayBuffer.isView;
  const PromiseType = Promise;
  const encode = encodeURIComponent;

  let nextId = 1;
  const listeners = new Map();

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function invokeWithBytes(cmd, bytes, callback, error) {
    if (!nativeFetch) return PromiseType.reject('the request transport is not available');
    return nativeFetch(ipcBase + encode(cmd), {
      method: 'POST',
      body: bytes,
      headers: {
        'Content-Type': 'application/octet-stream',
        'Velmo-Invoke-Key': invokeKey,
        'Velmo-Callback': String(callback),
        'Velmo-Error': String(error),
      },
    }).then(function (response) {
      return response.text().then(function (text) {
        let value = null;
        try {
          value = text.length ? jsonParse(text) : null;
        } catch (e) {
          throw 'the shell sent an answer that is not JSON';
        }
        if (!response.ok) throw value;
        return value;
      });
    });
  }

  function invoke(cmd, args, options) {
    if (typeof cmd !== 'string') return PromiseType.reject('invoke: the command name must be a string');
    if (args === undefined) args = {};
    const callback = nextId++;
    const error = nextId++;
    if (args instanceof ArrayBufferType || isView(args)) {
      return invokeWithBytes(cmd, args, callback, error);
    }
    if (!postMessage) return PromiseType.reject('the message transport is not available');
    return new PromiseType(function (resolve, reject) {
      try {
        postMessage({
          cmd: cmd,
          callback: callback,
          error: error,
          // Plain JSON data only: what JSON can't carry (functions, undefined members) is
          // dropped here as JSON.stringify drops it, and cycles reject.
          payload: jsonParse(jsonStringify(args === null ? {} : args)),
          options: options !== null && typeof options === 'object' ? options : null,
          invokeKey: invokeKey,
        }).then(resolve, function (e) { reject(errorText(e)); });
      } catch (e) {
        // Arguments that can't be sent (functions, cycles) reject at once.
        reject(errorText(e));
      }
    });
  }

  // Events: handlers live here; the native side learns which events this page listens
  // for and sends each one through deliver().
  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen: the handler must be a function');
    const id = nextId++;
    let byId = listeners.get(event);
    if (!byId) {
      byId = new Map();
      listeners.set(event, byId);
    }
    byId.set(id, handler);
    invoke('plugin:event|listen', { event: event, handler: id }).catch(function () {});
    let active = true;
    return function unlisten() {
      if (!active) return;
      active = false;
      const current = listeners.get(event);
      if (current) {
        current.delete(id);
        if (current.size === 0) listeners.delete(event);
      }
      invoke('plugin:event|unlisten', { event: event, eventId: id }).catch(function () {});
    };
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }

  function deliver(event, payload) {
    const byId = listeners.get(event);
    if (!byId) return;
    Array.from(byId.entries()).forEach(function (entry) {
      try {
        entry[1]({ event: event, id: entry[0], payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  const api = Object.freeze({
    invoke: invoke,
    listen: listen,
    emit: emit,
    __deliver: deliver,
  });
  Object.defineProperty(window, '__VELMO_SHELL__', {
    value: api,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
