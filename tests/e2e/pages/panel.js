// The panel page under test: runs the calls the harness planned, collects what the page sees and
// posts it all back to the server. The harness decides what is right; this page only observes.
(function () {
  "use strict";
  const plan = window.E2E_PLAN || { calls: [] };
  const logEl = () => document.getElementById("log");
  function note(text) {
    const el = logEl();
    if (el) el.textContent += text + "\n";
  }

  const settle = (promise, ms) => E2E_API.settle(promise, ms);

  async function run() {
    const api = E2E_API.find(window);
    // Something for the web view's website data store to keep.
    try {
      localStorage.setItem("e2e.kept", "1");
    } catch (e) {
      note("localStorage: " + e);
    }
    const facts = {
      page: "panel",
      href: location.href,
      panel_url: typeof window.__VL_PANEL_URL === "string" ? window.__VL_PANEL_URL : null,
      boot_lang: typeof window.__VL_BOOT_LANG === "string" ? window.__VL_BOOT_LANG : null,
      api: api !== null,
      // A message handler the page's own scripts can reach (there should be none).
      handler: E2E_API.hasHandler(window),
      user_agent: navigator.userAgent,
      // Markers the desktop bridge script sets after the page globals.
      markers: [window.__VELMO_DESKTOP_BRIDGE_INSTALLED__ === true, window.__VELMO_DESKTOP__ === true,
                window.__VL_SCOPE_GUARD__ === true],
      calls: {},
      // Without a user gesture only a page with clipboard access could copy or paste.
      clipboard: (() => {
        try {
          return { copy: document.execCommand("copy"), paste: document.execCommand("paste") };
        } catch (e) {
          return String(e);
        }
      })(),
      stored: (() => { try { return localStorage.getItem("e2e.kept"); } catch (e) { return String(e); } })(),
    };
    for (const c of plan.calls) {
      let record;
      if (!api) {
        record = { state: "no-api" };
      } else {
        try {
          record = await settle(Promise.resolve(api.invoke(c.cmd, c.args)), c.timeout_ms);
        } catch (e) {
          record = { state: "threw", error: String(e) };
        }
      }
      facts.calls[c.name] = record;
      note(c.name + ": " + JSON.stringify(record));
    }
    if (plan.event_round_trip && api) {
      // An event the page emits comes back to every web view that listens for it, this one too.
      facts.event = await new Promise((resolve) => {
        const timer = setTimeout(() => resolve({ state: "pending" }), 5000);
        let unlisten = null;
        try {
          unlisten = api.listen("e2e:ping", (event) => {
            clearTimeout(timer);
            if (unlisten) unlisten();
            resolve({ state: "received", event: event.event, payload: event.payload });
          });
          Promise.resolve(api.emit("e2e:ping", { n: 1, text: "\u062a\u0631" })).catch(
            (e) => { clearTimeout(timer); resolve({ state: "emit-rejected", error: String(e) }); });
        } catch (e) {
          clearTimeout(timer);
          resolve({ state: "threw", error: String(e) });
        }
      });
      note("event: " + JSON.stringify(facts.event));
    }
    // The calls that must stay unanswered, and the foreign frame, are waited for side by side.
    const quiet = [];
    if (plan.bad_key) {
      // Well-formed calls through both transports, but with a key of our own making.
      quiet.push(settle(E2E_API.postRaw(window, "velmo_app_ready", "0123456789abcdef-wrong"), plan.quiet_ms)
        .then((r) => { facts.bad_key = r; }));
      quiet.push(settle(E2E_API.fetchRaw(window, "velmo_app_ready", {}, "0123456789abcdef-wrong"), plan.quiet_ms)
        .then((r) => { facts.bad_key_request = r; }));
    }
    for (const url of plan.frame_urls || []) {
      // Cross-origin frames that try to call commands; each reports to its own origin.
      quiet.push(new Promise((resolve) => {
        const frame = document.createElement("iframe");
        frame.src = url;
        frame.onload = resolve;
        setTimeout(resolve, 5000);
        document.body.appendChild(frame);
      }));
    }
    if (plan.probe_permissions) quiet.push(E2E_API.probePermissions(4000).then((r) => { facts.permissions = r; }));
    await Promise.all(quiet);
    if (plan.ipc_get) {
      // The request transport carries calls by POST only; a GET is answered with the reason.
      facts.ipc_get = await settle(fetch(E2E_API.IPC_BASE + "velmo_app_ready", { method: "GET" })
        .then((r) => r.text().then((text) => ({ status: r.status, body: text }))), 5000);
      note("ipc_get: " + JSON.stringify(facts.ipc_get));
    }
    if (plan.bytes_call && api) {
      // Raw bytes go over the request transport; a command that reads a key cannot read it.
      facts.bytes_call = await settle(Promise.resolve(api.invoke(plan.bytes_call, new Uint8Array([1, 2, 3]))), 8000);
      note("bytes_call: " + JSON.stringify(facts.bytes_call));
    }
    await fetch("/results", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(facts),
    });
    note("posted");
    // Then the same window tours other addresses, when the run plans it.
    if (plan.tour && plan.tour.length) location.href = plan.tour[0].url;
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", run);
  } else {
    run();
  }
})();
