// How the test pages reach the shell's page API (window.__VELMO_SHELL__, installed in the top
// frame only) and, bypassing it, the raw message handler that every frame can see.
window.E2E_API = {
  // Names the shell's message handler has had; none may be visible to page scripts.
  HANDLERS: ["velmoIpc", "velmoShell"],
  // Settles `promise` into a plain record, or "pending" when it has not settled within `ms`.
  settle(promise, ms) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve({ state: "pending" }), ms);
      promise.then(
        (value) => { clearTimeout(timer); resolve({ state: "resolved", value: value === undefined ? null : value }); },
        (error) => {
          clearTimeout(timer);
          resolve({ state: "rejected", error: typeof error === "string" ? error : String(error && error.message || error) });
        });
    });
  },
  find(win) {
    const api = win.__VELMO_SHELL__;
    return api && typeof api.invoke === "function" ? api : null;
  },
  handlerOf(win) {
    const handlers = win.webkit && win.webkit.messageHandlers;
    if (!handlers) return null;
    for (const name of this.HANDLERS) if (handlers[name]) return handlers[name];
    return null;
  },
  hasHandler(win) {
    return this.handlerOf(win) !== null;
  },
  // A call in the message transport's own form, with a key of the caller's choosing.
  postRaw(win, cmd, key) {
    return this.postRawWith(win, cmd, {}, key);
  },
  postRawWith(win, cmd, payload, key) {
    if (!this.hasHandler(win)) return new Promise(() => {});
    return this.handlerOf(win).postMessage({
      cmd: cmd,
      callback: 1,
      error: 2,
      payload: payload,
      options: null,
      invokeKey: key,
    });
  },
  // What the page gets when it asks for location, notifications and the microphone (the last
  // for the log only). Each answer is bounded in time: a request nobody decides on shows as
  // "pending".
  probePermissions(ms) {
    const bounded = (promise) => Promise.race([promise, new Promise((r) => setTimeout(() => r("pending"), ms))]);
    const geolocation = bounded(new Promise((resolve) => {
      if (!navigator.geolocation) return resolve("absent");
      navigator.geolocation.getCurrentPosition(
        () => resolve("position"),
        (error) => resolve(error.code === error.PERMISSION_DENIED ? "denied" : "error-" + error.code),
        { timeout: Math.max(ms - 500, 500), maximumAge: 0 });
    }));
    const notification = bounded(typeof Notification === "undefined"
      ? Promise.resolve("absent")
      : Promise.resolve(Notification.requestPermission()).then((answer) => String(answer), (e) => "threw-" + e.name));
    const microphone = bounded(!(navigator.mediaDevices && navigator.mediaDevices.getUserMedia)
      ? Promise.resolve("absent")
      : navigator.mediaDevices.getUserMedia({ audio: true }).then(
        (stream) => { stream.getTracks().forEach((t) => t.stop()); return "stream"; },
        (e) => e.name));
    return Promise.all([geolocation, notification, microphone]).then(
      ([g, n, m]) => ({ geolocation: g, notification: n, microphone: m }));
  },
  IPC_BASE: "velmo-ipc://localhost/",
  // A call over the request transport with a JSON body and a key of the caller's choosing;
  // settles with the status and body when the shell answers.
  fetchRaw(win, cmd, args, key) {
    return win.fetch(this.IPC_BASE + encodeURIComponent(cmd), {
      method: "POST",
      body: JSON.stringify(args),
      headers: {
        "Content-Type": "application/json",
        "Velmo-Invoke-Key": key,
      },
    }).then((response) => response.text().then((text) => ({ status: response.status, body: text })));
  },
};
