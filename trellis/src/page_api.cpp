#include "trellis/page_api.h"

namespace trellis {
namespace {

// Runs before any script of the page, so every built-in it uses is captured
// here; a page that later replaces JSON, Promise or the message handler's
// postMessage does not change how requests are framed.
//
// Replies come back as the bridge's own envelope, a JSON text
// {"t":"trellis","v":value} or {"t":"trellis","e":"error text"}. The engine
// settles a message it got no reply for with undefined; that is how a
// dropped request looks, and such a call stays pending, as a dropped call
// must.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__TRELLIS__')) return;
  var KEY = '@@TRELLIS_INVOKE_KEY@@';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers ? handlers.trellis_ipc : undefined;
  var postMessage = channel ? channel.postMessage : undefined;
  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = Promise;
  var then = Promise.prototype.then;
  var isView = ArrayBuffer.isView;
  var Uint8 = Uint8Array;
  var Buffer = ArrayBuffer;
  var MapCtor = Map;
  var mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;

  var fromCharCode = String.fromCharCode;
  var subarray = Uint8Array.prototype.subarray;

  // One code point per byte; the native side reads it back as bytes.
  function byteString(bytes) {
    var out = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      out += apply(fromCharCode, null, apply(subarray, bytes, [i, i + 0x8000]));
    }
    return out;
  }

  function settle(reply, resolve, reject) {
    if (typeof reply !== 'string') return;
    var envelope;
    try { envelope = parse(reply); } catch (e) { return; }
    if (envelope === null || typeof envelope !== 'object' || envelope.t !== 'trellis') return;
    if (Object.prototype.hasOwnProperty.call(envelope, 'e')) reject(envelope.e);
    else resolve(envelope.v);
  }

  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      if (postMessage === undefined) {
        reject('the command bridge is not available in this page');
        return;
      }
      var message;
      if (args instanceof Buffer) {
        message = { k: KEY, c: String(cmd), b: byteString(new Uint8(args)) };
      } else if (isView(args)) {
        message = { k: KEY, c: String(cmd), b: byteString(new Uint8(args.buffer, args.byteOffset, args.byteLength)) };
      } else {
        message = { k: KEY, c: String(cmd), p: stringify(args === undefined ? {} : args) };
      }
      var sent = apply(postMessage, channel, [message]);
      apply(then, sent, [function (reply) { settle(reply, resolve, reject); },
                         function (error) { reject(String(error && error.message || error)); }]);
    });
  }

  // Page listeners: callback id -> handler. The native side knows only the
  // ids, and calls deliver() with the ids of the listeners an event reaches.
  var callbacks = new MapCtor();
  var nextCallback = 1;

  function deliver(targets, event, payload) {
    for (var i = 0; i < targets.length; i++) {
      var handler = apply(mapGet, callbacks, [targets[i][0]]);
      if (handler === undefined) continue;
      try {
        handler({ event: event, id: targets[i][1], payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; }, 0);
      }
    }
  }

  // eventId -> callback id, so that unlisten also forgets the handler here.
  var byEventId = new MapCtor();

  function unlisten(event, eventId) {
    var callback = apply(mapGet, byEventId, [eventId]);
    if (callback !== undefined) {
      apply(mapDelete, callbacks, [callback]);
      apply(mapDelete, byEventId, [eventId]);
    }
    return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return PromiseCtor.reject('the event handler must be a function');
    }
    var callback = nextCallback++;
    apply(mapSet, callbacks, [callback, handler]);
    return apply(then, invoke('plugin:event|listen', { event: event, handler: callback }), [
      function (eventId) {
        apply(mapSet, byEventId, [eventId, callback]);
        return function () { return unlisten(event, eventId); };
      },
      function (error) {
        apply(mapDelete, callbacks, [callback]);
        throw error;
      }]);
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to',
                  { target: target, event: event, payload: payload === undefined ? null : payload });
  }

  defineProperty(window, '__TRELLIS_DELIVER__',
                 { value: deliver, writable: false, configurable: false, enumerable: false });
  defineProperty(window, '__TRELLIS__', {
    value: freeze({
      core: freeze({ invoke: invoke }),
      event: freeze({ listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo })
    }),
    writable: false, configurable: false, enumerable: false
  });
})();
)JS";

}  // namespace

std::string_view page_api_script() {
  return kScript;
}

}  // namespace trellis
