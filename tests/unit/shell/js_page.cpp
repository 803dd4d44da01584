/*
 * Runs JavaScript in its own JavaScriptCore context, into which the constructor has first loaded a
 * scripted browser page. Globals survive from one evaluation to the next, so a test can set fields
 * of fake, run the code under test and read log in separate calls. Results cross back to C++ as
 * JSON text. One entry point records a script exception as a test failure, the other returns it as
 * the answer. Both clear the context's exception before they run, so an earlier throw does not
 * count against a later script.
 */
#include "js_page.h"

#include <gtest/gtest.h>

namespace pelmo::test {

namespace {

constexpr std::string_view kFakePage = R"JS(
var window = this;

// ---- URL stand-in: absolute URLs only, no IPv6, no IDNA. ----
(function() {
  var SPECIAL = {'http:': '80', 'https:': '443', 'ws:': '80', 'wss:': '443', 'ftp:': '21', 'file:': ''};
  function decode(part) {
    try { return decodeURIComponent(part.replace(/\+/g, ' ')); } catch (e) { return part; }
  }
  function encode(part) {
    return encodeURIComponent(part).replace(/%20/g, '+').replace(/[!'()~]/g, function(c) {
      return '%' + c.charCodeAt(0).toString(16).toUpperCase();
    });
  }
  function Params(url) { this._url = url; }
  Params.prototype._list = function() {
    var q = this._url._query;
    if (!q) return [];
    return q.split('&').filter(function(p) { return p !== ''; }).map(function(p) {
      var eq = p.indexOf('=');
      return eq < 0 ? [decode(p), ''] : [decode(p.slice(0, eq)), decode(p.slice(eq + 1))];
    });
  };
  Params.prototype.has = function(name) {
    return this._list().some(function(p) { return p[0] === String(name); });
  };
  Params.prototype.set = function(name, value) {
    name = String(name); value = String(value);
    var out = [], done = false;
    this._list().forEach(function(p) {
      if (p[0] !== name) { out.push(p); } else if (!done) { out.push([name, value]); done = true; }
    });
    if (!done) out.push([name, value]);
    this._url._query = out.map(function(p) { return encode(p[0]) + '=' + encode(p[1]); }).join('&');
    this._url._hasQuery = true;
  };
  function URL(input) {
    if (!(this instanceof URL)) throw new TypeError('URL is a constructor');
    var s = String(input).replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
    var m = /^([A-Za-z][A-Za-z0-9+.\-]*):([\s\S]*)$/.exec(s);
    if (!m) throw new TypeError('Invalid URL');
    this.protocol = m[1].toLowerCase() + ':';
    var rest = m[2];
    var special = Object.prototype.hasOwnProperty.call(SPECIAL, this.protocol);
    this._hasHost = false; this.hostname = ''; this.port = '';
    if (special) rest = rest.replace(/\\/g, '/');
    var a = /^\/\/([^\/?#]*)([\s\S]*)$/.exec(rest);
    if (a) {
      this._hasHost = true;
      var auth = a[1]; rest = a[2];
      var at = auth.lastIndexOf('@');
      if (at >= 0) auth = auth.slice(at + 1);
      var colon = auth.lastIndexOf(':');
      var host = colon >= 0 ? auth.slice(0, colon) : auth;
      var port = colon >= 0 ? auth.slice(colon + 1) : '';
      if (!/^[0-9]*$/.test(port) || (port !== '' && Number(port) > 65535)) throw new TypeError('Invalid URL');
      if (port !== '') port = String(Number(port));
      if (special) host = host.toLowerCase();
      if (special && this.protocol !== 'file:' && host === '') throw new TypeError('Invalid URL');
      if (/[\s<>^|%]/.test(host)) throw new TypeError('Invalid URL');
      this.hostname = host;
      this.port = special && SPECIAL[this.protocol] === port ? '' : port;
    } else if (special) {
      throw new TypeError('Invalid URL (stand-in: special URL without //)');
    }
    var hash = rest.indexOf('#');
    this.hash = hash >= 0 ? rest.slice(hash) : '';
    if (this.hash === '#') this.hash = '';
    if (hash >= 0) rest = rest.slice(0, hash);
    var q = rest.indexOf('?');
    this._hasQuery = q >= 0;
    this._query = q >= 0 ? rest.slice(q + 1) : '';
    if (q >= 0) rest = rest.slice(0, q);
    this.pathname = special && rest === '' ? '/' : rest;
    this.searchParams = new Params(this);
  }
  Object.defineProperty(URL.prototype, 'host', {get: function() {
    return this.hostname + (this.port ? ':' + this.port : '');
  }});
  Object.defineProperty(URL.prototype, 'search', {get: function() {
    return this._query ? '?' + this._query : '';
  }});
  Object.defineProperty(URL.prototype, 'origin', {get: function() {
    var special = Object.prototype.hasOwnProperty.call(SPECIAL, this.protocol);
    return special && this.protocol !== 'file:' ? this.protocol + '//' + this.host : 'null';
  }});
  Object.defineProperty(URL.prototype, 'href', {get: function() {
    return this.protocol + (this._hasHost ? '//' + this.host : '') + this.pathname +
        (this._hasQuery ? '?' + this._query : '') + this.hash;
  }});
  URL.prototype.toString = function() { return this.href; };
  window.URL = URL;
})();

// ---- The page around the script. ----
var fake = {
  href: 'https://app.pelmo.ir/',
  referrer: '',
  referrerThrows: false,
  frame: false,
  storage: {},
  storageThrows: false,
  now: 1000000,
  // per command: undefined (pending until settled), {value: v} or {error: e}
  answers: {},
  invokeThrows: false,
};
var log = {replaced: [], posted: [], invokes: []};
var pending = [];
var listeners = [];

window.location = {
  get href() { return fake.href; },
  get origin() { return new URL(fake.href).origin; },
  replace: function(url) {
    if (fake.replaceThrows) throw new Error('navigation refused');
    log.replaced.push(String(url));
  },
};
Object.defineProperty(window, 'top', {configurable: true, get: function() { return fake.frame ? {} : window; }});
var document = {
  get referrer() {
    if (fake.referrerThrows) throw new Error('no referrer');
    return fake.referrer;
  },
};
Object.defineProperty(window, 'sessionStorage', {configurable: true, get: function() {
  return {
    getItem: function(key) {
      if (fake.storageThrows) throw new Error('SecurityError');
      return Object.prototype.hasOwnProperty.call(fake.storage, key) ? fake.storage[key] : null;
    },
    setItem: function(key, value) {
      if (fake.storageThrows || fake.storageWriteThrows) throw new Error('QuotaExceededError');
      fake.storage[key] = String(value);
    },
  };
}});
Date.now = function() { return fake.now; };

window.addEventListener = function(type, fn) { listeners.push({type: type, fn: fn}); };
window.postMessage = function(message, targetOrigin) {
  log.posted.push({to: 'window', message: message, targetOrigin: targetOrigin});
};
function sourceNamed(name) {
  return {postMessage: function(message, targetOrigin) {
    log.posted.push({to: name, message: message, targetOrigin: targetOrigin});
  }};
}
function dispatch(origin, data, source) {
  var event = {origin: origin, data: data, source: source === undefined ? null : source};
  listeners.forEach(function(l) { if (l.type === 'message') l.fn.call(window, event); });
}

window.__TRELLIS__ = {core: {invoke: function(cmd, args) {
  log.invokes.push({cmd: cmd, args: args});
  if (fake.invokeThrows) throw new Error('bridge gone');
  var answer = fake.answers[cmd];
  if (answer && 'value' in answer) return Promise.resolve(answer.value);
  if (answer && 'error' in answer) return Promise.reject(answer.error);
  return new Promise(function(resolve, reject) {
    pending.push({cmd: cmd, resolve: resolve, reject: reject});
  });
}}};
function settle(cmd, ok, value) {
  for (var i = 0; i < pending.length; i++) {
    if (pending[i].cmd === cmd) {
      var p = pending.splice(i, 1)[0];
      if (ok) p.resolve(value); else p.reject(value);
      return true;
    }
  }
  return false;
}
)JS";

}  // namespace

// jsc_context_new returns an owned reference, which ctx_ releases through g_object_unref. It also
// creates a new virtual machine, so two pages share no globals.
JsPage::JsPage() : ctx_(jsc_context_new()) {
  // Going through eval means that an error in the fake page itself fails the test that builds it.
  // The failure is non-fatal, so construction still completes.
  eval(kFakePage);
}

// The source runs in global scope, which is why its var declarations stay visible to later calls.
// A string result keeps its JSON quotes: the script 'fa' returns four characters, "fa".
std::string JsPage::eval(std::string_view source) {
  JSCContext* ctx = ctx_.get();
  // An exception stays on the context until it is cleared. Without this, the check below would
  // blame this script for an earlier one's throw.
  jsc_context_clear_exception(ctx);
  // A string_view need not end in a NUL, so its length goes along. The parameter is signed because
  // -1 would mean NUL-terminated text.
  JSCValue* value = jsc_context_evaluate(ctx, source.data(), static_cast<gssize>(source.size()));
  // The exception is borrowed from the context and must not be released here, unlike the report
  // made from it.
  if (JSCException* exception = jsc_context_get_exception(ctx)) {
    char* report = jsc_exception_report(exception);
    ADD_FAILURE() << "script threw: " << report;
    g_free(report);
    // The value is an owned reference on this path too, so it has to be released before the early
    // return.
    if (value != nullptr) g_object_unref(value);
    return {};
  }
  // This text also stands for results without a JSON form, such as a function, for which the
  // conversion below gives null.
  std::string out = "undefined";
  if (value != nullptr && !jsc_value_is_undefined(value)) {
    // Indent 0 adds no line breaks, so tests can compare whole results such as [true,""].
    char* json = jsc_value_to_json(value, 0);
    if (json != nullptr) out = json;
    g_free(json);
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

// Here an exception is an expected outcome, so no test failure is recorded and the value is
// dropped. A syntax error counts as a throw as well.
bool JsPage::throws(std::string_view source) {
  JSCContext* ctx = ctx_.get();
  jsc_context_clear_exception(ctx);
  JSCValue* value = jsc_context_evaluate(ctx, source.data(), static_cast<gssize>(source.size()));
  if (value != nullptr) g_object_unref(value);
  // This has to be read before the clear below, which would erase the answer.
  const bool threw = jsc_context_get_exception(ctx) != nullptr;
  jsc_context_clear_exception(ctx);
  return threw;
}

}  // namespace pelmo::test
