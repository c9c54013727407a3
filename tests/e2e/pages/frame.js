// A page of a foreign origin shown in a frame of the panel: it must not be able to call commands.
(function () {
  "use strict";
  const quietMs = 2500;
  function settle(promise, ms) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve({ state: "pending" }), ms);
      promise.then(
        (value) => { clearTimeout(timer); resolve({ state: "resolved", value: value === undefined ? null : value }); },
        (error) => { clearTimeout(timer); resolve({ state: "rejected", error: String(error) }); });
    });
  }
  async function run() {
    const facts = { page: "frame", href: location.href, api: E2E_API.find(window) !== null };
    // The panel's page API lives in another origin's window: reading it must throw.
    try {
      facts.parent_api = E2E_API.find(window.parent) ? "reachable" : "absent";
    } catch (e) {
      facts.parent_api = "blocked";
    }
    // The message handler is reachable from every frame; without the run's key the call must
    // be dropped unanswered.
    if (!E2E_API.hasHandler(window)) {
      facts.raw_call = { state: "no-handler" };
    } else {
      facts.raw_call = await settle(E2E_API.postRaw(window, "velmo_app_ready", "guessed-key"), quietMs);
    }
    await fetch("/results", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(facts),
    });
  }
  run();
})();
