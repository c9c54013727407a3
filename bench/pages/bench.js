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

  // Every command of `list` at once, `count` times over.
  async function together(list, count) {
    let ok = 0;
    let failed = 0;
    let last = null;
    for (let i = 0; i < count; i++) {
      const settled = await Promise.allSettled(list.map(function (c) {
        return window.__VELMO_SHELL__.invoke(c.cmd, c.args);
      }));
      last = settled.map(function (s, n) {
        if (s.status === 'fulfilled') {
          ok++;
          return list[n].cmd + ': ' + JSON.stringify(s.value);
        }
        failed++;
        return list[n].cmd + ': error: ' + text(s.reason);
      }).join('; ');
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
      if (!phase.parallel) await calls(phase.cmd, args, phase.warmup || 0);
      await report('begin:' + phase.name);
      const started = performance.now();
      const outcome = phase.parallel ? await together(phase.parallel, phase.count)
                                     : await calls(phase.cmd, args, phase.count);
      const ms = performance.now() - started;
      await report('end:' + phase.name, { ms: ms, count: phase.count, ok: outcome.ok, failed: outcome.failed,
                                          last: typeof outcome.last === 'string' ? outcome.last.slice(0, 400) : outcome.last });
    }
    await report('done');
  }

  window.addEventListener('load', function () {
    report('loaded', { api: typeof window.__VELMO_SHELL__ === 'object' }).then(function () {
      if (plan.phases && plan.phases.length) phases().catch(function (e) { report('failed', { error: text(e) }); });
    });
  });
})();
