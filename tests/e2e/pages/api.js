// How the test pages reach the shell's page API (window.__VELMO_SHELL__, installed in the top
// frame only) and, bypassing it, the raw message handler that every frame can see.
window.E2E_API = {
  HANDLER: "velmoIpc",
  find(win) {
    const api = win.__VELMO_SHELL__;
    return api && typeof api.invoke === "function" ? api : null;
  },
  hasHandler(win) {
    return !!(win.webkit && win.webkit.messageHandlers && win.webkit.messageHandlers[this.HANDLER]);
  },
  // A call in the message transport's own form, with a key of the caller's choosing.
  postRaw(win, cmd, key) {
    if (!this.hasHandler(win)) return new Promise(() => {});
    return win.webkit.messageHandlers[this.HANDLER].postMessage({
      cmd: cmd,
      callback: 1,
      error: 2,
      payload: {},
      options: null,
      invokeKey: key,
    });
  },
};
