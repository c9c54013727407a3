// A frame inside the hostile panel. By its query: "key" calls commands with the real per-run key
// (handed over by the harness) through every transport it can reach; "deep" posts a message
// nested 30,000 levels deep and "huge" a 256 MiB one, both without a key.
(function () {
  "use strict";
  const query = new URLSearchParams(location.search);
  const mode = query.get("mode");
  const plan = window.E2E_FRAME || {};
  const settle = (promise, ms) => E2E_API.settle(promise, ms || 3000);
  const report = (facts) => fetch("/results", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(facts) });

  async function withKey() {
    const key = plan.key || "";
    const facts = { page: query.get("name"), has_key: key.length > 0, handler: E2E_API.hasHandler(window) };
    facts.message_ready = facts.handler ? await settle(E2E_API.postRaw(window, "velmo_app_ready", key))
                                        : { state: "no-handler" };
    facts.message_ctl = facts.handler
      ? await settle(E2E_API.postRawWith(window, "velmo_window_ctl", { op: "size", width: 500, height: 400 }, key))
      : { state: "no-handler" };
    facts.message_instance = facts.handler
      ? await settle(E2E_API.postRawWith(window, "velmo_open_app_window", { url: plan.message_url }, key))
      : { state: "no-handler" };
    facts.request_version = await settle(E2E_API.fetchRaw(window, "plugin:app|version", {}, key));
    facts.request_ready = await settle(E2E_API.fetchRaw(window, "velmo_app_ready", {}, key));
    facts.request_instance = await settle(E2E_API.fetchRaw(window, "velmo_open_app_window", { url: plan.request_url }, key));
    // The panel's own document is out of reach, so is its page API.
    try {
      facts.parent_api = E2E_API.find(window.parent) ? "reachable" : "absent";
    } catch (e) {
      facts.parent_api = "blocked";
    }
    await report(facts);
  }

  async function deep() {
    const facts = { page: query.get("name"), handler: E2E_API.hasHandler(window) };
    let value = {};
    for (let i = 0; i < 30000; i++) value = { v: value };
    if (facts.handler) {
      try {
        E2E_API.handlerOf(window).postMessage(value).then(() => {}, () => {});
        facts.posted = true;
      } catch (e) {
        facts.posted = "threw " + e;
      }
    }
    await report(facts);
  }

  async function huge() {
    const facts = { page: query.get("name"), handler: E2E_API.hasHandler(window) };
    const text = "x".repeat(256 * 1024 * 1024);
    if (facts.handler) {
      try {
        E2E_API.handlerOf(window).postMessage(text).then(() => {}, () => {});
        facts.posted = true;
      } catch (e) {
        facts.posted = "threw " + e;
      }
    }
    // The same size over the request transport, without a key.
    facts.request = await settle(fetch(E2E_API.IPC_BASE + "velmo_app_ready", {
      method: "POST", body: text, headers: { "Content-Type": "application/json" } }), 4000);
    await report(facts);
  }

  const run = { key: withKey, deep: deep, huge: huge }[mode];
  if (run) run();
})();
