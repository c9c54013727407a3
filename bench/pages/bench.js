// The benchmark page, the same for the floor and the program: it reports its load event, then,
// when the plan asks, times sequential calls through window.__VELMO_SHELL__.invoke. Every report
// is a POST to /results, timed by the server when it arrives.
(function () {
  'use strict';
  const plan = window.BENCH_PLAN || {};

  function report(page, data) {
    const body = Object.assign({ page: page }, data || {});
    return fetch('/results', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
  }

  function text(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function sleep(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  async function calls(cmd, args, count) {
    let ok = 0;
    let failed = 0;
    let last = null;
    for (let i = 0; i < count; i++) {
      try {
        last = await window.__VELMO_SHELL__.invoke(cmd, args);
        ok++;
      } catch (e) {
        failed++;
        last = 'error: ' + text(e);
      }
    }
    return { ok: ok, failed: failed, last: last };
  }

  async function phases() {
    await sleep(plan.settle_ms || 0);
    for (const phase of plan.phases) {
      let args = phase.args;
      if (phase.string_bytes) {
        // ASCII like the base64 of an update chunk.
        const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
        args = Object.assign({}, args);
        args[phase.string_key] = alphabet.repeat(phase.string_bytes / alphabet.length);
      }
      await calls(phase.cmd, args, phase.warmup || 0);
      await report('begin:' + phase.name);
      const started = performance.now();
      const outcome = await calls(phase.cmd, args, phase.count);
      const ms = performance.now() - started;
      await report('end:' + phase.name, { ms: ms, count: phase.count, ok: outcome.ok, failed: outcome.failed,
                                          last: typeof outcome.last === 'string' ? outcome.last.slice(0, 200) : outcome.last });
    }
    await report('done');
  }

  window.addEventListener('load', function () {
    report('loaded', { api: typeof window.__VELMO_SHELL__ === 'object' }).then(function () {
      if (plan.phases && plan.phases.length) phases().catch(function (e) { report('failed', { error: text(e) }); });
    });
  });
})();
