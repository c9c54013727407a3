// Desktop bridge page script, run in the main frame of every window of the program at each
// document load, after the shell's page API and the page globals. Two independent blocks:
// the speech bridge, then the scope guard. Neither may ever break the page, so every failure is
// swallowed.
(function () {
  'use strict';

  // The platform's domain, under which all its hosts lie (a build setting).
  var PLATFORM_DOMAIN = '@VELMO_PLATFORM_DOMAIN@';

  // Speech bridge: marks the page as running in the desktop shell and answers the panel's
  // speech messages, which panels post to their parent frame (here the window itself).
  (function speechBridge() {
    if (window.__VELMO_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__VELMO_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__VELMO_DESKTOP__ = true;

    var MAX_TEXT = 400;
    var DEFAULT_LANG = 'fa-IR';
    var nativeTtsProbed = false;
    var nativeTtsAvailable = false;

    function ownOrigin() {
      try {
        return String(window.location.origin);
      } catch (e) {
        return '';
      }
    }

    function isTrustedOrigin(origin) {
      // An opaque origin ("null") names no page, so it never counts as the page's own.
      if (origin === ownOrigin() && origin !== 'null') return true;
      var host;
      try {
        host = new URL(origin).hostname;
      } catch (e) {
        return false;
      }
      var suffix = '.' + PLATFORM_DOMAIN;
      return host === PLATFORM_DOMAIN ||
          (host.length > suffix.length && host.slice(-suffix.length) === suffix) ||
          host === 'localhost' || host === '127.0.0.1';
    }

    // The native command through the shell's page API; null when there is none or it throws.
    function invoke(cmd, args) {
      try {
        var api = window.__VELMO_SHELL__;
        if (!api || typeof api.invoke !== 'function') return null;
        return api.invoke(cmd, args);
      } catch (e) {
        return null;
      }
    }

    // Fire and forget: the answer is not awaited, and a refusal stays quiet.
    function send(cmd, args) {
      var pending = invoke(cmd, args);
      if (pending && typeof pending.then === 'function') pending.then(null, function () {});
    }

    // Asks the native side at most once per document whether it can speak.
    function probeNativeTts() {
      if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
      nativeTtsProbed = true;
      var pending = invoke('tts_available', {});
      if (!pending || typeof pending.then !== 'function') {
        nativeTtsAvailable = false;
        return Promise.resolve(false);
      }
      return new Promise(function (resolve) {
        pending.then(function (answer) {
          nativeTtsAvailable = !!answer;
          resolve(nativeTtsAvailable);
        }, function () {
          nativeTtsAvailable = false;
          resolve(false);
        });
      });
    }

    function onSpeak(data) {
      var text = typeof data.text === 'string' ? data.text.slice(0, MAX_TEXT).trim() : '';
      if (!text) return;
      var lang = typeof data.lang === 'string' ? data.lang : DEFAULT_LANG;
      var rate = (typeof data.rate === 'number' && data.rate > 0 && data.rate <= 2) ? data.rate : 1.0;
      probeNativeTts().then(function (available) {
        if (available) send('tts_speak', {text: text, lang: lang, rate: rate});
      });
    }

    function onPing(event) {
      var source = event.source || window;
      var target = event.origin === 'null' ? '*' : event.origin;
      probeNativeTts().then(function (available) {
        if (!available) return;
        try {
          source.postMessage({type: 'velmo.tts.pong'}, target);
        } catch (e) {
          // A panel that gets no pong keeps its own speech.
        }
      });
    }

    window.addEventListener('message', function (event) {
      try {
        var data = event.data;
        if (!data || typeof data.type !== 'string' || data.type.indexOf('velmo.tts.') !== 0) return;
        if (!isTrustedOrigin(event.origin)) return;
        if (data.type === 'velmo.tts.speak') {
          onSpeak(data);
        } else if (data.type === 'velmo.tts.stop') {
          // A stop never starts a probe.
          if (nativeTtsAvailable) send('tts_stop', {});
        } else if (data.type === 'velmo.tts.ping') {
          onPing(event);
        }
      } catch (e) {
        // A message the bridge can't read is not for it.
      }
    });
  })();

  // Scope guard: when the window's page wanders to the platform's launcher page on the panel's
  // own origin, it goes back to the panel's start address, a bounded number of times.
  (function scopeGuard() {
    if (window.__VL_SCOPE_GUARD__) return;
    window.__VL_SCOPE_GUARD__ = true;

    // Query keys of the sign-in and hand-off routes, which are never touched.
    var KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'velmo_sso', 'signin', 'login', 'ticket'];
    var LAUNCHER_PATHS = ['', '/', '/index.html', '/index.htm', '/home'];
    // A panel that may open any address of its origin.
    var EXEMPT_PANEL = '/app/quillet';
    var BOUNCE_KEY = 'velmo.scope.bounce';
    var BOUNCE_WINDOW_MS = 15000;
    var BOUNCE_LIMIT = 3;
    var FALLBACK_PARAM = 'vlb';
    var FALLBACK_LIMIT = 2;
    var INT32_MAX = 2147483647;

    function isLauncherPath(path) {
      return LAUNCHER_PATHS.indexOf(path) !== -1;
    }

    // The address to go back to, or '' to leave the page alone. No side effects.
    function scopeTarget(start, here, ref) {
      var startUrl;
      var hereUrl;
      try {
        startUrl = new URL(start);
        hereUrl = new URL(here);
      } catch (e) {
        return '';
      }
      if (startUrl.origin === 'null' || startUrl.origin !== hereUrl.origin) return '';
      var panel = /^\/app\/([^\/]+)/.exec(startUrl.pathname);
      if (!panel) return '';
      var own = '/app/' + panel[1];
      if (own === EXEMPT_PANEL) return '';
      if (hereUrl.pathname === own || hereUrl.pathname.indexOf(own + '/') === 0) return '';
      for (var i = 0; i < KEEP_PARAMS.length; i++) {
        if (hereUrl.searchParams.has(KEEP_PARAMS[i])) return '';
      }
      if (isLauncherPath(hereUrl.pathname)) return startUrl.href;
      if (ref) {
        try {
          var refUrl = new URL(ref);
          if (refUrl.origin === startUrl.origin && isLauncherPath(refUrl.pathname)) return startUrl.href;
        } catch (e) {
          // An unreadable referrer says nothing.
        }
      }
      return '';
    }
    window.__vlScopeTarget = scopeTarget;

    // The bounce count carried in the address when session storage fails.
    function fallbackCount(here) {
      var found = /[?&]vlb=(\d*)/.exec(here);
      if (!found || !found[1]) return 0;
      var value = Number(found[1]);
      return value <= INT32_MAX ? value : 0;
    }

    try {
      if (window.top !== window) return;
      var start = window.__VL_PANEL_URL;
      if (typeof start !== 'string' || !start) return;
      var here = String(window.location.href);
      var ref = '';
      try {
        ref = document.referrer ? String(document.referrer) : '';
      } catch (e) {
        ref = '';
      }
      var target = scopeTarget(start, here, ref);
      if (!target) return;

      try {
        var count = 0;
        var stored = window.sessionStorage.getItem(BOUNCE_KEY);
        if (stored) {
          var saved = JSON.parse(stored);
          // The window runs from the last bounce; an older count starts again from 0.
          if (saved && typeof saved === 'object' && typeof saved.t === 'number' &&
              Date.now() - saved.t < BOUNCE_WINDOW_MS && typeof saved.n === 'number') {
            count = saved.n | 0;
          }
        }
        if (count >= BOUNCE_LIMIT) return;
        window.sessionStorage.setItem(BOUNCE_KEY, JSON.stringify({n: count + 1, t: Date.now()}));
        window.location.replace(target);
      } catch (e) {
        var seen = fallbackCount(here);
        if (seen >= FALLBACK_LIMIT) return;
        var next = new URL(target);
        next.searchParams.set(FALLBACK_PARAM, String(seen + 1));
        window.location.replace(next.href);
      }
    } catch (e) {
      // The guard never breaks a page.
    }
  })();
})();
