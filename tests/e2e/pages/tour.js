// One stop of the main window's tour over other origins: the same window, navigated by the page
// itself, calls commands from an address of another host, port or scheme, reports, and goes on
// to the next stop. The step comes from the query ("step=N").
(function () {
  "use strict";
  const plan = window.E2E_PLAN || { tour: [] };
  const step = Number(new URLSearchParams(location.search).get("step"));
  const stop = (plan.tour || [])[step];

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
      page: "tour-" + step,
      href: location.href,
      panel_url: typeof window.__VL_PANEL_URL === "string" ? window.__VL_PANEL_URL : null,
      boot_lang: typeof window.__VL_BOOT_LANG === "string" ? window.__VL_BOOT_LANG : null,
      api: api !== null,
      // Markers the desktop bridge script sets after the page globals.
      markers: [window.__VELMO_DESKTOP_BRIDGE_INSTALLED__ === true, window.__VELMO_DESKTOP__ === true,
                window.__VL_SCOPE_GUARD__ === true],
      calls: {},
    };
    for (const c of (stop ? stop.calls : [])) {
      facts.calls[c.name] = api ? await settle(Promise.resolve(api.invoke(c.cmd, c.args)), c.timeout_ms)
                                : { state: "no-api" };
    }
    if (stop && stop.probe_permissions) facts.permissions = await E2E_API.probePermissions(4000);
    await fetch("/results", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(facts),
    });
    const next = (plan.tour || [])[step + 1];
    if (next) location.href = next.url;
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", run);
  else run();
})();
