// Speech messages as a panel posts them to its own window: a ping, then a speak. Reports whether
// the desktop bridge answered the ping, under "speech:" and the page's name ("name=..." in the
// query, "panel" without one). What the speak started is seen by the harness, not here.
(function () {
  "use strict";
  const plan = (window.E2E_PLAN || {}).speech || {};
  const name = new URLSearchParams(location.search).get("name") || "panel";

  // True when a pong arrives within `ms` of the ping.
  function ping(ms) {
    return new Promise((resolve) => {
      const done = (answer) => {
        clearTimeout(timer);
        window.removeEventListener("message", onMessage);
        resolve(answer);
      };
      const onMessage = (event) => {
        if (event.data && event.data.type === "velmo.tts.pong") done(true);
      };
      const timer = setTimeout(() => done(false), ms);
      window.addEventListener("message", onMessage);
      window.postMessage({ type: "velmo.tts.ping" }, "*");
    });
  }

  async function run() {
    const facts = { page: "speech:" + name, pong: await ping(plan.pong_ms || 4000) };
    const speak = (plan.speak || {})[name];
    if (speak) window.postMessage(Object.assign({ type: "velmo.tts.speak" }, speak), "*");
    await fetch("/results", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(facts),
    });
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", run);
  else run();
})();
