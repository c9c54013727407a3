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

  // Settles `promise` into a plain record, or "pending" when it has not settled within `ms`.
  function settle(promise, ms) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve({ state: "pending" }), ms);
      promise.then(
        (value) => { clearTimeout(timer); resolve({ state: "resolved", value: value === undefined ? null : value }); },
        (error) => {
          clearTimeout(timer);
          resolve({ state: "rejected", error: typeof error === "string" ? error : String(error && error.message || error) });
        });
    });
  }

  async function run() {
    const api = E2E_API.find(window);
    const facts = {
      page: "panel",
      href: location.href,
      panel_url: typeof window.__VL_PANEL_URL === "string" ? window.__VL_PANEL_URL : null,
      boot_lang: typeof window.__VL_BOOT_LANG === "string" ? window.__VL_BOOT_LANG : null,
      api: api !== null,
      calls: {},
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
    if (plan.bad_key) {
      // A well-formed call through the message handler, but with a key of our own making.
      facts.bad_key = await settle(E2E_API.postRaw(window, "velmo_app_ready", "0123456789abcdef-wrong"), plan.quiet_ms);
      note("bad_key: " + JSON.stringify(facts.bad_key));
    }
    if (plan.frame_url) {
      // A cross-origin frame that tries to call a command; it reports to its own origin.
      await new Promise((resolve) => {
        const frame = document.createElement("iframe");
        frame.src = plan.frame_url;
        frame.onload = resolve;
        setTimeout(resolve, 5000);
        document.body.appendChild(frame);
      });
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
