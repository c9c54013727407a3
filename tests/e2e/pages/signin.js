// A page of the sign-in runs (tests/e2e/signin_e2e.py). It reports every load of itself, then
// carries out the steps the test hands it one at a time (calls of the page API, a mark in its
// storage and cookies, a watch of how steadily the shell answers) and reports each outcome.
(function () {
  "use strict";
  const me = window.E2E_SIGNIN || { who: "unknown", load: 0 };
  const post = (body) => fetch("/e2e/signin/report", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(Object.assign({ who: me.who, load: me.load }, body)),
  });
  const api = () => E2E_API.find(window);

  // Calls velmo_signin_state (inline on the shell's main thread) back to back and keeps the
  // longest time between two answers: a main thread held up by anyone shows here.
  let watch = null;
  function startWatch() {
    const w = { longest: 0, answers: 0, stop: false };
    let last = performance.now();
    (async () => {
      while (!w.stop) {
        await E2E_API.settle(Promise.resolve(api().invoke("velmo_signin_state", {})), 20000);
        const now = performance.now();
        w.longest = Math.max(w.longest, now - last);
        w.answers += 1;
        last = now;
        await new Promise((r) => setTimeout(r, 5));
      }
    })();
    return w;
  }

  async function step(s) {
    if (s.op === "call") {
      const result = api() ? await E2E_API.settle(Promise.resolve(api().invoke(s.cmd, s.args || {})), s.timeout_ms || 20000)
                           : { state: "no-api" };
      return post({ kind: "answer", id: s.id, result: result });
    }
    if (s.op === "mark") {
      localStorage.setItem("e2e.mark", "set");
      document.cookie = "e2e_mark=set; path=/; max-age=3600; secure";
      return post({ kind: "done", id: s.id, mark: localStorage.getItem("e2e.mark"), cookie: document.cookie });
    }
    if (s.op === "watch") {
      watch = startWatch();
      return post({ kind: "done", id: s.id });
    }
    if (s.op === "unwatch") {
      if (watch) watch.stop = true;
      return post({ kind: "done", id: s.id, longest_ms: watch ? watch.longest : null, answers: watch ? watch.answers : 0 });
    }
    return post({ kind: "done", id: s.id, error: "unknown step " + s.op });
  }

  async function run() {
    await post({
      kind: "load",
      href: location.href,
      panel_url: typeof window.__VL_PANEL_URL === "string" ? window.__VL_PANEL_URL : null,
      api: api() !== null,
      mark: localStorage.getItem("e2e.mark"),
      cookie: document.cookie,
    });
    for (;;) {
      let s = null;
      try {
        const r = await fetch("/e2e/signin/next?who=" + encodeURIComponent(me.who) + "&load=" + me.load);
        s = await r.json();
      } catch (e) {
        await new Promise((r) => setTimeout(r, 200));
        continue;
      }
      if (s && s.op) await step(s);
    }
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", run);
  else run();
})();
