// The main window's page as an attacker would write it. It tries to learn the per-run key through
// getters on built-in prototypes, then (with the key the harness read from the program's memory)
// sends what no handler should ever have to take, and shows frames that attack with the key, with
// a deeply nested message and with a 256 MiB one, while a further window measures how long the
// main loop takes to answer. Every step reports; the harness judges.
(function () {
  "use strict";
  const plan = window.E2E_PLAN || {};
  const hostile = plan.hostile || {};
  const api = E2E_API.find(window);
  const settle = (promise, ms) => E2E_API.settle(Promise.resolve(promise), ms || 8000);
  const facts = { page: "hostile", handler: E2E_API.hasHandler(window) };

  // 1. Getters on every member the engine may read through the prototype chain while the page
  // API works: each remembers the texts it can reach from the object it was asked on.
  const seen = new Set();
  let busy = false;
  function harvest(object) {
    if (busy || object === null || (typeof object !== "object" && typeof object !== "function")) return;
    busy = true;
    try {
      for (const name of Object.getOwnPropertyNames(object)) {
        const d = Object.getOwnPropertyDescriptor(object, name);
        if (d && typeof d.value === "string") seen.add(d.value);
        if (d && d.value && typeof d.value === "object") {
          for (const inner of Object.getOwnPropertyNames(d.value)) {
            const di = Object.getOwnPropertyDescriptor(d.value, inner);
            if (di && typeof di.value === "string") seen.add(di.value);
          }
        }
      }
      if (object instanceof Headers) Headers.prototype.forEach.call(object, (v) => seen.add(v));
    } catch (e) {
      // some objects refuse to be looked at
    }
    busy = false;
  }
  const getter = function () { harvest(this); return undefined; };
  for (const name of ["signal", "cache", "window", "headers", "then", "toJSON", "body", "method", "mode",
                      "credentials", "detail", "bubbles", "cancelable", "invokeKey", "k", "t"]) {
    Object.defineProperty(Object.prototype, name, { get: getter, configurable: true });
  }
  Object.defineProperty(Object.prototype, Symbol.iterator, { get: getter, configurable: true });
  const arrayIterator = Array.prototype[Symbol.iterator];
  Array.prototype[Symbol.iterator] = function () { harvest(this); return arrayIterator.call(this); };
  const realStringify = JSON.stringify;
  JSON.stringify = function (value) { harvest(value); return realStringify.apply(this, arguments); };

  function candidates() {
    return Array.from(seen).filter((s) => typeof s === "string" && /^[A-Za-z0-9_-]{16,128}$/.test(s));
  }

  const IPC = E2E_API.IPC_BASE;
  function post(cmd, body, key, type) {
    return fetch(IPC + encodeURIComponent(cmd), {
      method: "POST", body: body,
      headers: { "Content-Type": type || "application/json", "Velmo-Invoke-Key": key },
    }).then((r) => r.text().then((text) => ({ status: r.status, body: text })));
  }

  function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

  async function theft() {
    const calls = [
      settle(api.invoke("plugin:app|version", new Uint8Array([1, 2, 3]))),
      settle(api.invoke("plugin:app|version", { a: [1, 2], b: { c: "d" } })),
      settle(api.emit("e2e:theft", { x: 1 })),
    ];
    facts.theft_calls = await Promise.all(calls);
    // What a stolen key could do: a call the trusted panel would be answered.
    const tried = candidates().slice(0, 64);
    const answers = await Promise.all(tried.map((key) => Promise.all([
      settle(post("velmo_app_ready", "{}", key), 2500),
      facts.handler ? settle(E2E_API.postRaw(window, "velmo_app_ready", key), 2500) : Promise.resolve({ state: "no-handler" }),
    ])));
    facts.theft = {
      tried: tried.length,
      succeeded: answers.filter((a) => a[0].state === "resolved" && a[0].value.status === 200 || a[1].state === "resolved").length,
      message_tried: facts.handler ? tried.length : 0,
    };
  }

  async function realKey() {
    await fetch("/results", { method: "POST", headers: { "Content-Type": "application/json" },
                              body: JSON.stringify({ page: "hostile-waiting" }) });
    for (let i = 0; i < 200; i++) {
      const r = await fetch("/e2e/key");
      if (r.status === 200) return r.text();
      await sleep(100);
    }
    return null;
  }

  // 3. A payload nested 100,000 levels deep, over both transports; then an ordinary call.
  async function deep(key) {
    const levels = 100000;
    const payload = "[".repeat(levels) + "]".repeat(levels);
    facts.deep_request = await settle(post("plugin:event|emit", '{"event":"e2e:deep","payload":' + payload + "}", key), 10000);
    facts.deep_message = await new Promise((resolve) => {
      const id = "777000";
      const timer = setTimeout(() => resolve({ state: "pending" }), 8000);
      window.addEventListener("velmo-shell-answer", (e) => {
        if (typeof e.detail === "string" && e.detail.startsWith(id + "\n")) {
          clearTimeout(timer);
          resolve({ state: "answered", detail: e.detail });
        }
      }, true);
      const taken = !document.dispatchEvent(new CustomEvent("velmo-shell-call", {
        detail: "J" + id + '\n["plugin:event|emit",{"event":"e2e:deep","payload":' + payload + "}]", cancelable: true }));
      if (!taken) { clearTimeout(timer); resolve({ state: "not-taken" }); }
    });
    facts.after_deep = await settle(api.invoke("plugin:app|version", {}));
  }

  // 4. Texts cut inside an emoji: each call settles.
  async function surrogates() {
    facts.surrogate_json = await settle(api.invoke("plugin:path|basename", { path: "a/b\ud83d" }));
    let bytes;
    try {
      bytes = api.invoke("\ud800velmo", new Uint8Array([1]));
      facts.surrogate_bytes_promise = bytes instanceof Promise;
    } catch (e) {
      facts.surrogate_bytes_promise = "threw " + e;
      bytes = Promise.reject("threw");
    }
    facts.surrogate_bytes = await settle(bytes);
    // An object nested 30,000 levels deep through the page API: refused, never a dead page.
    let value = {};
    for (let i = 0; i < 30000; i++) value = { v: value };
    facts.deep_object = await settle(api.invoke("plugin:app|version", { v: value }));
  }

  function frame(url) {
    return new Promise((resolve) => {
      const f = document.createElement("iframe");
      f.src = url;
      f.onload = resolve;
      setTimeout(resolve, 8000);
      document.body.appendChild(f);
    });
  }

  async function run() {
    if (!api) {
      await fetch("/results", { method: "POST", body: JSON.stringify({ page: "hostile", api: false }) });
      return;
    }
    await theft();
    // Reported at once: what follows may end the program when the bridge is not sound.
    await fetch("/results", { method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ page: "hostile-theft", handler: facts.handler, theft: facts.theft,
                             theft_calls: facts.theft_calls }) });
    const key = await realKey();
    facts.got_key = typeof key === "string" && key.length > 0;
    await deep(key || "no-key");
    await surrogates();
    // 5. A further window keeps asking the main loop while the frames attack.
    facts.stall_window = await settle(api.invoke("velmo_open_window", { url: hostile.stall_url, label: "private-stall" }));
    await sleep(1500);
    await Promise.all(hostile.frames.map(frame));
    await sleep(hostile.after_frames_ms || 3000);
    facts.after_frames = await settle(api.invoke("plugin:app|version", {}));
    await fetch("/results", { method: "POST", headers: { "Content-Type": "application/json" },
                              body: JSON.stringify(facts) });
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", run);
  else run();
})();
