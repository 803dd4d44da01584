// A JavaScriptCore context dressed as a shell window's page, for running
// init_script.js in-process with the engine the product runs it in.
//
// Stand-ins, because a bare JSC context is no web page:
// - `window` is the global object; location, top, document.referrer,
//   sessionStorage, addEventListener, postMessage and Date.now are scripted
//   fakes that record what the script does (see kFakePage in js_page.cpp);
// - the framework's page API `window.__TRELLIS__.core.invoke` records each
//   call and returns a promise that a test settles, or one settled at once;
// - URL: JSC's GLib context has none (WebKit pages do), so the fake page
//   brings a small one covering only what the script uses (absolute URLs,
//   origin parts, pathname, searchParams.has and set, href).
#pragma once

#include <jsc/jsc.h>

#include <memory>
#include <string>
#include <string_view>

namespace pelmo::test {

class JsPage {
 public:
  JsPage();

  // Runs `source`; returns the result as compact JSON ("undefined" when it
  // has none). A script exception fails the calling test and returns "".
  std::string eval(std::string_view source);

  // True when `source` ran and threw.
  bool throws(std::string_view source);

 private:
  struct ContextUnref {
    void operator()(JSCContext* ctx) const { g_object_unref(ctx); }
  };
  std::unique_ptr<JSCContext, ContextUnref> ctx_;
};

}  // namespace pelmo::test
