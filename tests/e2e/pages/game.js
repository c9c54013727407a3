// The page of a further window that the panel opened with velmo_open_window: reports its page
// globals and what its own calls get, under the name its query gives ("name=...").
(function () {
  "use strict";
  const plan = window.E2E_PLAN || {};
  const name = new URLSearchParams(location.search).get("name") || "game";

  async function run() {
    const api = E2E_API.find(window);
    const facts = {
      page: name,
      href: location.href,
      panel_url: typeof window.__VL_PANEL_URL === "string" ? window.__VL_PANEL_URL : null,
      has_boot_lang: "__VL_BOOT_LANG" in window,
      api: api !== null,
      markers: [window.__VELMO_DESKTOP_BRIDGE_INSTALLED__ === true, window.__VELMO_DESKTOP__ === true,
                window.__VL_SCOPE_GUARD__ === true],
      calls: {},
    };
    for (const c of plan.further_window_calls || []) {
      facts.calls[c.name] = api ? await E2E_API.settle(Promise.resolve(api.invoke(c.cmd, c.args)), c.timeout_ms)
                                : { state: "no-api" };
    }
    await fetch("/results", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(facts),
    });
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", run);
  else run();
})();
