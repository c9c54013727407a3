// The shell's half of the page API. It runs in the shell's own script world, in the top frame
// only, at document start: page scripts never run in this world, so nothing they define or
// change (Object.prototype getters, built-ins, globals) reaches these objects, and frames have
// no way to post to the message handler, which exists in this world only.
//
// It takes the calls that the page's half sends as text in DOM events, adds the per-run key,
// and carries each to the native side: JSON calls through the message handler, byte calls
// through the request transport. Every call it takes gets exactly one answer event.
(function () {
  'use strict';
  if (window.top !== window) return;

  const invokeKey = __VELMO_INVOKE_KEY__;
  const handlerName = __VELMO_HANDLER_NAME__;
  const ipcBase = __VELMO_IPC_BASE__;
  const keyHeader = __VELMO_KEY_HEADER__;
  const CALL = __VELMO_CALL_EVENT__;
  const ANSWER = __VELMO_ANSWER_EVENT__;
  const HELLO = __VELMO_HELLO_EVENT__;
  const READY = __VELMO_READY_EVENT__;
  const MAX_CALL = __VELMO_MAX_CALL__;
  const CALL_TOO_LARGE = __VELMO_CALL_TOO_LARGE__;
  const BODY_TOO_LARGE = __VELMO_BODY_TOO_LARGE__;
  const CALL_UNREADABLE = 'the call could not be read';

  const handler = window.webkit.messageHandlers[handlerName];
  const doc = document;

  function answer(id, text) {
    doc.dispatchEvent(new CustomEvent(ANSWER, { detail: id + '\n' + text }));
  }

  function fail(id, error) {
    let text;
    if (typeof error === 'string') text = error;
    else if (error && typeof error.message === 'string') text = error.message;
    else text = String(error);
    answer(id, 'E' + text);
  }

  // Lone surrogates become U+FFFD, as a USVString would have them: the engine's own conversion
  // to UTF-8 would lose the whole text.
  function wellFormed(text) {
    return text.isWellFormed() ? text : text.toWellFormed();
  }

  // "J<id>\n<JSON of [command, arguments]>": to the message handler as it is.
  function sendJson(id, body) {
    if (body.length > MAX_CALL) return fail(id, CALL_TOO_LARGE);
    // The document's own address, read in this world: a call still in flight when the window
    // commits another document is not judged as that document's.
    handler.postMessage({ k: invokeKey, u: location.href, t: wellFormed(body) }).then(
        (value) => answer(id, 'R' + value), (error) => fail(id, error));
  }

  // "B<id>\n<JSON string of the command>\n<bytes, one character each>": a POST request.
  function sendBytes(id, body) {
    const cut = body.indexOf('\n');
    let command = null;
    try {
      command = cut < 0 ? null : JSON.parse(body.slice(0, cut));
    } catch (e) {
      command = null;
    }
    if (typeof command !== 'string') return fail(id, CALL_UNREADABLE);
    const raw = body.slice(cut + 1);
    if (raw.length > MAX_CALL) return fail(id, BODY_TOO_LARGE);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    const headers = new Headers();
    headers.set('Content-Type', 'application/octet-stream');
    headers.set(keyHeader, invokeKey);
    fetch(ipcBase + encodeURIComponent(wellFormed(command)), { method: 'POST', body: bytes, headers: headers })
      .then((response) => response.text().then((text) => {
        if (response.ok) return answer(id, 'R' + text);
        let error = text;
        try {
          error = JSON.parse(text);
        } catch (e) {
          // not JSON: the text itself
        }
        fail(id, error);
      }))
      .catch((error) => fail(id, error));
  }

  function onCall(event) {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const cut = text.indexOf('\n');
    const kind = text[0];
    const id = text.slice(1, cut);
    if (cut < 2 || cut > 17 || (kind !== 'J' && kind !== 'B') || !/^[0-9]+$/.test(id)) return;
    // Taken: the page's half learns so from the cancelled event, and no page listener sees it.
    event.preventDefault();
    event.stopImmediatePropagation();
    try {
      if (kind === 'J') sendJson(id, text.slice(cut + 1));
      else sendBytes(id, text.slice(cut + 1));
    } catch (error) {
      fail(id, error);
    }
  }

  // On the window, in the capture phase, registered before any page script runs: first of all
  // listeners for events dispatched on the document.
  window.addEventListener(CALL, onCall, true);
  window.addEventListener(HELLO, (event) => {
    event.preventDefault();
    event.stopImmediatePropagation();
  }, true);
  doc.dispatchEvent(new CustomEvent(READY));
})();
