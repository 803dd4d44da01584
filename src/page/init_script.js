// Runs at the start of every top-level document of a shell window, before
// the page's own scripts. Two independent parts, each in its own function so
// that a failure of one never keeps the other from running.

// Speech bridge: panel pages speak through the platform's pelmo.tts.*
// postMessage protocol, which they post to window.parent. In the shell the
// panel is the top-level document, so those messages land here and are
// answered with the native speech commands.
(function() {
  var MAX_TEXT = 400;
  var DEFAULT_LANG = 'fa-IR';
  var DEFAULT_RATE = 1.0;
  var TYPE_PREFIX = 'pelmo.tts.';
  // Replaced with the platform's web domain when the script is embedded.
  var WEB_DOMAIN = '@PELMO_WEB_DOMAIN@';

  if (window.__PELMO_DESKTOP_BRIDGE_INSTALLED__) return;
  window.__PELMO_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__PELMO_DESKTOP__ = true;

  // Per document: a reload asks the shell again.
  var nativeTtsProbed = false;
  var nativeTtsAvailable = false;

  // Without the framework's page API (or with one that throws) there is no
  // native speech; callers then treat the missing promise as "unavailable".
  function invoke(cmd, args) {
    try {
      var api = window.__TRELLIS__;
      if (api && api.core && typeof api.core.invoke === 'function') {
        return api.core.invoke(cmd, args);
      }
    } catch (e) {
    }
    return null;
  }

  function isThenable(value) {
    return !!value && typeof value.then === 'function';
  }

  // The outcome of speak and stop is never reported to the page, but a
  // rejection left unobserved would still be logged as unhandled.
  function ignoreOutcome(value) {
    if (isThenable(value)) {
      try {
        value.then(null, function() {});
      } catch (e) {
      }
    }
  }

  function endsWith(text, suffix) {
    return text.length >= suffix.length && text.slice(text.length - suffix.length) === suffix;
  }

  function isTrustedOrigin(origin) {
    if (origin === window.location.origin) return true;
    var host;
    try {
      host = new URL(origin).hostname;
    } catch (e) {
      return false;
    }
    return host === WEB_DOMAIN || endsWith(host, '.' + WEB_DOMAIN) || host === 'localhost' ||
        host === '127.0.0.1';
  }

  // Asked at most once per document. While the first answer is pending,
  // later callers get the cached value of that moment (false).
  function probeNativeTts() {
    if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    var result = invoke('tts_available', {});
    if (!isThenable(result)) {
      nativeTtsAvailable = false;
      return Promise.resolve(false);
    }
    return Promise.resolve(result).then(
        function(available) {
          nativeTtsAvailable = !!available;
          return nativeTtsAvailable;
        },
        function() {
          nativeTtsAvailable = false;
          return false;
        });
  }

  function speak(data) {
    var text = typeof data.text === 'string' ? data.text.slice(0, MAX_TEXT).trim() : '';
    if (!text) return;
    var lang = typeof data.lang === 'string' ? data.lang : DEFAULT_LANG;
    var rate = data.rate;
    if (!(typeof rate === 'number' && rate > 0 && rate <= 2)) rate = DEFAULT_RATE;
    probeNativeTts().then(function(available) {
      if (available) ignoreOutcome(invoke('tts_speak', {text: text, lang: lang, rate: rate}));
    });
  }

  function stop() {
    // Never probes: a page that only ever stops has nothing to silence.
    if (nativeTtsAvailable) ignoreOutcome(invoke('tts_stop', {}));
  }

  function ping(event) {
    probeNativeTts().then(function(available) {
      if (!available) return;
      var target = event.source || window;
      var targetOrigin = event.origin === 'null' ? '*' : event.origin;
      try {
        target.postMessage({type: 'pelmo.tts.pong'}, targetOrigin);
      } catch (e) {
      }
    });
  }

  window.addEventListener('message', function(event) {
    var data = event.data;
    if (!data || typeof data.type !== 'string' || data.type.indexOf(TYPE_PREFIX) !== 0) return;
    if (!isTrustedOrigin(event.origin)) return;
    if (data.type === 'pelmo.tts.speak') {
      speak(data);
    } else if (data.type === 'pelmo.tts.stop') {
      stop();
    } else if (data.type === 'pelmo.tts.ping') {
      ping(event);
    }
  });
})();

// Launcher scope guard: the platform serves its launcher at the root of the
// host, and other apps' pages sometimes send the window there. A window that
// lands on the launcher entry (or was sent on from it) goes back to its own
// panel, at most a few times in a row so that a server-side redirect loop
// cannot trap it.
(function() {
  try {
    if (window.__PL_SCOPE_GUARD__) return;
    window.__PL_SCOPE_GUARD__ = true;

    // Sign-in and hand-off pages pass through the launcher with these keys.
    var KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'pelmo_sso', 'signin', 'login', 'ticket'];
    var LAUNCHER_ENTRIES = ['', '/', '/index.html', '/index.htm', '/home'];
    // The browser panel shows other apps on purpose.
    var UNGUARDED_PANEL = '/app/browser';
    var BOUNCE_KEY = 'pelmo.scope.bounce';
    var BOUNCE_WINDOW_MS = 15000;
    var MAX_BOUNCES = 3;
    var FALLBACK_KEY = 'plb';
    var MAX_FALLBACK_BOUNCES = 2;

    function isLauncherEntry(path) {
      return LAUNCHER_ENTRIES.indexOf(path) !== -1;
    }

    // The origin as scheme, host and port (a default port reads as none).
    function sameOrigin(a, b) {
      return a.protocol === b.protocol && a.hostname === b.hostname && a.port === b.port;
    }

    function scopeTarget(start, here, referrer) {
      try {
        var startUrl = new URL(start);
        var hereUrl = new URL(here);
        if (!sameOrigin(startUrl, hereUrl)) return '';
        var match = /^\/app\/[^\/]+/.exec(startUrl.pathname);
        if (!match) return '';
        var own = match[0];
        if (own === UNGUARDED_PANEL) return '';
        var path = hereUrl.pathname;
        if (path === own || path.indexOf(own + '/') === 0) return '';
        for (var i = 0; i < KEEP_PARAMS.length; i++) {
          if (hereUrl.searchParams.has(KEEP_PARAMS[i])) return '';
        }
        if (isLauncherEntry(path)) return startUrl.href;
        if (referrer) {
          var from;
          try {
            from = new URL(referrer);
          } catch (e) {
            return '';
          }
          if (sameOrigin(from, startUrl) && isLauncherEntry(from.pathname)) return startUrl.href;
        }
        return '';
      } catch (e) {
        return '';
      }
    }

    window.__plScopeTarget = scopeTarget;

    if (window.top !== window) return;
    var start = window.__PL_PANEL_URL;
    if (typeof start !== 'string' || !start) return;

    var here = String(window.location.href);
    var referrer = '';
    try {
      referrer = document.referrer ? String(document.referrer) : '';
    } catch (e) {
      referrer = '';
    }
    var target = scopeTarget(start, here, referrer);
    if (!target) return;

    // Used when session storage is unusable: the count then travels in the
    // address itself.
    function fallbackBounce() {
      try {
        var found = /[?&]plb=(\d+)/.exec(here);
        var seen = found ? Number(found[1]) | 0 : 0;
        if (seen >= MAX_FALLBACK_BOUNCES) return;
        var next = new URL(target);
        next.searchParams.set(FALLBACK_KEY, String(seen + 1));
        window.location.replace(next.href);
      } catch (e) {
      }
    }

    try {
      var count = 0;
      var stored = window.sessionStorage.getItem(BOUNCE_KEY);
      var now = Date.now();
      if (stored !== null && stored !== undefined) {
        var record = JSON.parse(stored);
        if (record && typeof record === 'object' && typeof record.t === 'number' &&
            now - record.t < BOUNCE_WINDOW_MS && typeof record.n === 'number') {
          count = record.n | 0;
        }
      }
      if (count >= MAX_BOUNCES) return;
      window.sessionStorage.setItem(BOUNCE_KEY, JSON.stringify({n: count + 1, t: now}));
    } catch (e) {
      fallbackBounce();
      return;
    }
    window.location.replace(target);
  } catch (e) {
  }
})();
