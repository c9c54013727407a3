// One stop of the main window's tour over other origins: the same window, navigated by the page
// itself, calls commands from an address of another host, port or scheme, reports, and goes on
// to the next stop. The step comes from the query ("step=N").
(function () {
  "use strict";
  const plan = window.E2E_PLAN || { tour: [] };
  const step = Number(new URLSearchParams(location.search).get("step"));
  const stop = (plan.tour || [])[step];

  const settle = (promise, ms) => E2E_API.settle(promise, ms);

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
    if (next && stop && stop.race_url) {
      // Go on through a redirect to an address on the platform host that answers only after a
      // while (with a redirect to the next stop), and call while that navigation is pending. The
      // redirect already moves the engine's own idea of the address to the platform host; the
      // calls still come from this document and must be judged as this document's.
      const slow = stop.race_url + "?to=" + encodeURIComponent(next.url);
      location.href = location.origin + "/e2e/redirect?to=" + encodeURIComponent(slow);
      await new Promise((r) => setTimeout(r, 400));
      const race = { page: "tour-" + step + "-race", href: location.href, calls: {} };
      if (stop.race_probe) race.permissions = await E2E_API.probePermissions(1200);
      for (const c of stop.calls) {
        race.calls[c.name] = api ? await settle(Promise.resolve(api.invoke(c.cmd, c.args)), 1500)
                                 : { state: "no-api" };
      }
      await fetch("/results", {
        method: "POST",
        keepalive: true,
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(race),
      });
      return;
    }
    if (next) location.href = next.url;
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", run);
  else run();
})();
