// The self-updater as the panel drives it, and as a further window tries it. Reports under
// "update:" and the page's name ("name=..." in the query, "panel" without one).
//
// The panel opens the further window first and waits until that one has tried every update
// command (it leaves a mark in their shared local storage), then listens for the progress event,
// begins, sends the chunks the harness planned, waits for one event per chunk and installs; its
// report carries the wall-clock time of the install's answer, as the program ends soon after.
// With a benchmark plan it feeds a large installer instead and reports the figures.
(function () {
  "use strict";
  const plan = (window.E2E_PLAN || {}).update || {};
  const name = new URLSearchParams(location.search).get("name") || "panel";
  const api = E2E_API.find(window);
  const settle = (promise, ms) => E2E_API.settle(Promise.resolve(promise), ms || 8000);
  const invoke = (cmd, args, ms) => settle(api.invoke(cmd, args), ms);
  const post = (facts) => fetch("/results", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(facts),
  });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  async function waitFor(test, ms) {
    const end = Date.now() + ms;
    while (!test() && Date.now() < end) await sleep(50);
    return test();
  }

  async function further() {
    const facts = { page: "update:" + name, calls: {} };
    for (const c of plan.further_calls) facts.calls[c.name] = await invoke(c.cmd, c.args);
    localStorage.setItem("e2e.update.further", "done");
    await post(facts);
  }

  async function panel() {
    const facts = { page: "update:panel", calls: {}, events: [] };
    facts.calls.open_further = await invoke("velmo_open_window", plan.open_further);
    facts.further_done = await waitFor(() => localStorage.getItem("e2e.update.further") === "done", 20000);
    await api.listen("velmo://update-progress", (event) => {
      facts.events.push(event.payload);
      facts.event_texts = (facts.event_texts || []).concat([JSON.stringify(event.payload)]);
    });
    facts.calls.begin = await invoke("velmo_update_begin", plan.begin);
    facts.calls.chunks = [];
    for (const data of plan.chunks) facts.calls.chunks.push(await invoke("velmo_update_chunk", { data: data }));
    await waitFor(() => facts.events.length >= plan.chunks.length, 5000);
    facts.calls.install = await invoke("velmo_update_install", {});
    facts.answered_at_ms = Date.now();
    await post(facts);
  }

  // A 64 MiB installer of arbitrary bytes in base64 chunks of each planned size, encoded before the
  // clock starts; meanwhile a cheap call goes round again and again, and its longest round trip is
  // the longest the shell's main loop was held up.
  async function bench() {
    const facts = { page: "update:panel", figures: [] };
    const total = plan.bench.total;
    const bytes = new Uint8Array(total);
    let seed = 12345;
    for (let i = 0; i < total; i++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      bytes[i] = seed >>> 24;
    }
    for (const size of plan.bench.chunk_sizes) {
      const chunks = [];
      for (let at = 0; at < total; at += size) {
        let text = "";
        const part = bytes.subarray(at, Math.min(at + size, total));
        for (let i = 0; i < part.length; i += 8192) text += String.fromCharCode.apply(null, part.subarray(i, i + 8192));
        chunks.push(btoa(text));
      }
      await invoke("velmo_update_begin", { filename: "bench-" + size + ".deb", total: total });
      let feeding = true;
      let longest = 0;
      let pings = 0;
      const pinger = (async () => {
        while (feeding) {
          const sent = performance.now();
          await api.invoke("plugin:app|version", {});
          longest = Math.max(longest, performance.now() - sent);
          pings++;
        }
      })();
      const started = performance.now();
      let last = null;
      for (const data of chunks) last = await invoke("velmo_update_chunk", { data: data }, 60000);
      const seconds = (performance.now() - started) / 1000;
      feeding = false;
      await pinger;
      facts.figures.push({ chunk_bytes: size, chunks: chunks.length, seconds: seconds, last: last,
                           longest_ping_ms: longest, pings: pings });
    }
    await post(facts);
  }

  function run() {
    if (!api) return post({ page: "update:" + name, api: false });
    if (name !== "panel") return further();
    return plan.bench ? bench() : panel();
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", run);
  } else {
    run();
  }
})();
