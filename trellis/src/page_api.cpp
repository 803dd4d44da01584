/*
 * Holds the JavaScript that gives a page its command and event calls, and hands it out as text. In
 * the page, invoke() frames a command and its arguments into one message, posts it to the
 * trellis_ipc handler, and settle() turns the reply into a value or a thrown error. The event
 * calls are themselves commands sent through invoke(), so they share its framing and its failures.
 * Events come back the other way: native code calls __TRELLIS_DELIVER__ with pairs of callback id
 * and event id, and the handler is looked up in a map that stays in the page.
 */
#include "trellis/page_api.h"

namespace trellis {
namespace {

// Runs before any script of the page, so every built-in it uses is captured
// here; a page that later replaces JSON, Promise or the message handler's
// postMessage does not change how requests are framed.
//
// A request is one string: the key, the command name as a JSON string
// literal (JSON.stringify escapes U+0000 and lone surrogates, so the native
// side reads back exactly the name that was sent) and the arguments as JSON
// text. The engine carries a string message far more cheaply than an object
// message, which costs about 0.1 ms more per call here, so only arguments
// holding a long string travel as a value instead: {k: key, c: name literal,
// a: arguments}, which the native side reads member by member, each string
// converted once and never as JSON text. Byte bodies travel as
// {k: key, c: name literal, b: one code point per byte}.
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
  var promiseReject = Promise.reject;
  var isView = ArrayBuffer.isView;
  var Uint8 = Uint8Array;
  var Buffer = ArrayBuffer;
  var MapCtor = Map;
  var mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var objectKeys = Object.keys;
  var getPrototypeOf = Object.getPrototypeOf;
  var createObject = Object.create;
  var isArray = Array.isArray;
  var objectPrototype = Object.prototype;
  var isSafeInteger = Number.isSafeInteger;
  var isFiniteNumber = Number.isFinite;
  var stringIndexOf = String.prototype.indexOf;
  var startsWith = String.prototype.startsWith;
  var endsWith = String.prototype.endsWith;
  var slice = String.prototype.slice;
  var isWellFormed = String.prototype.isWellFormed;
  var hasOwnProperty = Object.prototype.hasOwnProperty;
  // f(this, ...args) for a method f, fixed now: what the hot path calls, so
  // without an arguments array per call.
  var bind = Function.prototype.bind;
  var call = Function.prototype.call;
  function uncurry(method) { return apply(bind, call, [method]); }
  var thenOf = uncurry(then);
  var startsWithOf = uncurry(startsWith);
  var endsWithOf = uncurry(endsWith);
  var sliceOf = uncurry(slice);
  var send = postMessage === undefined ? undefined : apply(bind, postMessage, [channel]);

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

  // From this length on a string argument goes as a value, not as JSON text:
  // below it, writing and parsing the text cost less than an object message.
  var LONG_STRING = 32768;

  // Whether a member reads natively as it would from JSON text: a string
  // with no lone surrogate (the engine's UTF-8 conversion would cut it
  // short there), a number that JSON writes in a form that reads back as the
  // same number, a boolean or null.
  function directMember(member) {
    if (typeof member === 'string') return apply(isWellFormed, member, []);
    if (typeof member === 'number') {
      return isSafeInteger(member) ||
             (isFiniteNumber(member) && (member % 1 !== 0 || member >= 1e21 || member <= -1e21));
    }
    return member === null || member === undefined || typeof member === 'boolean';
  }

  // A key reads natively with no U+0000 (the engine hands keys over as C
  // strings) and no lone surrogate.
  function directKey(key) {
    return apply(stringIndexOf, key, ['\0']) === -1 && apply(isWellFormed, key, []);
  }

  // The request for `name` (a name's literal, `head` the key and it) with
  // `args`: JSON text,
  // or, for a plain object with a long string among its members and only
  // members of the kinds above, the members as values. Either way the
  // members are read once, and what is sent is a copy of what was read.
  // JSON.stringify writes the copy as it would write `args`: the same keys
  // in the same order, and no key of Object.prototype's (a setter there, say)
  // comes into play, such keys making the copy one without a prototype.
  function frame(name, head, args) {
    if (args === undefined) return head.empty;
    var value = args;
    if (value === null || typeof value !== 'object' || isArray(value)) {
      return head.text + stringify(value);
    }
    var prototype = getPrototypeOf(value);
    if ((prototype !== objectPrototype && prototype !== null) || typeof value.toJSON === 'function') {
      return head.text + stringify(value);
    }
    var keys = objectKeys(value);
    if (keys.length === 0) return head.empty;
    var values = [];
    var hasLong = false;
    var inherited = false;
    for (var i = 0; i < keys.length; i++) {
      var member = value[keys[i]];
      values[i] = member;
      if (typeof member === 'string' && member.length >= LONG_STRING) hasLong = true;
      if (keys[i] in objectPrototype) inherited = true;
    }
    var copy = inherited ? createObject(null) : {};
    var direct = hasLong && isWellFormed !== undefined;
    for (var j = 0; j < keys.length; j++) {
      if (direct) direct = directKey(keys[j]) && directMember(values[j]);
      if (values[j] !== undefined) copy[keys[j]] = values[j];
    }
    if (direct) return { k: KEY, c: name, a: copy };
    return head.text + stringify(copy);
  }

  // What a call's promise takes from the reply: its value, or its error
  // thrown. A reply that is not the bridge's envelope settles nothing: the
  // call then follows a promise that never settles.
  var NEVER = new PromiseCtor(function () {});
  var VALUE_PREFIX = '{"t":"trellis","v":';
  function settle(reply) {
    if (typeof reply !== 'string') return NEVER;
    // The common reply, a value, read without building the envelope object.
    if (startsWithOf(reply, VALUE_PREFIX) && endsWithOf(reply, '}')) {
      try { return parse(sliceOf(reply, VALUE_PREFIX.length, -1)); } catch (e) {}
    }
    var envelope;
    try { envelope = parse(reply); } catch (e) { return NEVER; }
    if (envelope === null || typeof envelope !== 'object' || envelope.t !== 'trellis') return NEVER;
    if (apply(hasOwnProperty, envelope, ['e'])) throw envelope.e;
    return envelope.v;
  }
  function fail(error) {
    throw String(error && error.message || error);
  }
  function rejected(error) {
    return apply(promiseReject, PromiseCtor, [error]);
  }

  // The last name sent, its literal and the start of its requests (with no
  // arguments, the whole request): calls in a row mostly repeat one, and
  // then send the same strings again.
  var lastName, lastLiteral, lastHead;
  function headOf(literal) {
    var text = KEY + literal;
    return { text: text, empty: text + '{}' };
  }

  // Whatever goes wrong on the way rejects the call; nothing is thrown at
  // the caller.
  function invoke(cmd, args) {
    if (send === undefined) return rejected('the command bridge is not available in this page');
    var sent;
    try {
      var name, head;
      if (typeof cmd === 'string' && cmd === lastName) {
        name = lastLiteral;
        head = lastHead;
      } else {
        name = stringify(String(cmd));
        head = headOf(name);
        if (typeof cmd === 'string') {
          lastName = cmd;
          lastLiteral = name;
          lastHead = head;
        }
      }
      var message;
      if (args instanceof Buffer) {
        message = { k: KEY, c: name, b: byteString(new Uint8(args)) };
      } else if (isView(args)) {
        message = { k: KEY, c: name, b: byteString(new Uint8(args.buffer, args.byteOffset, args.byteLength)) };
      } else {
        message = frame(name, head, args);
      }
      sent = send(message);
    } catch (e) {
      return rejected(e);
    }
    return thenOf(sent, settle, fail);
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

// The view points at constant storage, so it stays valid for the whole process and a caller may
// keep it without copying. The text still holds the marker @@TRELLIS_INVOKE_KEY@@, and the key has
// to be put there in a copy before a page runs it. The marker sits inside a single-quoted
// JavaScript literal, so a key with a quote, a backslash or a line break would break the script or
// change the key. Running the script twice in one window is harmless: the second run finds
// __TRELLIS__ and returns before it defines anything.
std::string_view page_api_script() {
  // With key K, invoke('greet', {n: 1}) posts K"greet"{"n":1}, and without arguments K"greet"{}.
  // The reply {"t":"trellis","v":5} is cut after its 19-character prefix and before the last
  // brace, which leaves 5 to parse; if that cut does not parse, the whole envelope is parsed
  // instead. listen() stores the handler before it sends its request, so an event that arrives
  // ahead of the reply still finds it, and a failed request removes it again. unlisten() forgets
  // the handler before it asks the native side, so an event already on its way is skipped.
  return kScript;
}

}  // namespace trellis
