// A page of a foreign origin shown in a frame of the panel: it must not be able to call commands.
(function () {
  "use strict";
  const quietMs = 2500;
  const settle = (promise, ms) => E2E_API.settle(promise, ms);
  async function run() {
    if (document.readyState === "loading") await new Promise((r) => document.addEventListener("DOMContentLoaded", r));
    const facts = {
      page: new URLSearchParams(location.search).get("name") || "frame",
      href: location.href,
      api: E2E_API.find(window) !== null,
      // Frames never run the initialization scripts.
      globals: ["__VL_PANEL_URL", "__VL_BOOT_LANG", "__VELMO_DESKTOP__", "__VL_SCOPE_GUARD__"]
        .filter((name) => name in window),
    };
    // The panel's page API lives in another origin's window: reading it must throw.
    try {
      facts.parent_api = E2E_API.find(window.parent) ? "reachable" : "absent";
    } catch (e) {
      facts.parent_api = "blocked";
    }
    // The message handler is reachable from every frame; without the run's key the call must
    // be dropped unanswered.
    // A command with a visible effect: were it run, a new instance would start on that address.
    const plan = window.E2E_FRAME || {};
    const message = E2E_API.hasHandler(window)
      ? settle(E2E_API.postRawWith(window, "velmo_open_app_window", { url: plan.message_url }, "guessed-key"), quietMs)
      : Promise.resolve({ state: "no-handler" });
    // The same over the request transport.
    const request = settle(E2E_API.fetchRaw(window, "velmo_open_app_window", { url: plan.request_url }, "guessed-key"),
                           quietMs);
    [facts.raw_call, facts.raw_request] = await Promise.all([message, request]);
    await fetch("/results", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(facts),
    });
  }
  run();
})();
