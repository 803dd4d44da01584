// The trellis:// scheme: the application's asset store, decompressed when
// served.
#include <gio/gio.h>

#include "internal.h"
#include "trellis/asset_codec.h"
#include "trellis/catch_all.h"
#include "trellis/page_api.h"

namespace trellis {
namespace {

// Finishes the request with the same error code whatever the cause; only the text differs. WebKit
// takes its own copy of the error, so it is freed here.
void fail(WebKitURISchemeRequest* request, const std::string& why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Each early return finishes the request through fail first, and the last line finishes it with
// the response, so the page gets one answer on every path.
void serve_asset(WebKitURISchemeRequest* request) {
  auto& rt = Runtime::get();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto url = weburl::Url::parse(uri != nullptr ? uri : "");
  if (!url || url->hostname() != "localhost" || !rt.context || !rt.context->assets) {
    fail(request, "not found");
    return;
  }
  // The key is the unescaped path with its leading slash: "/my%20page.html" is looked up as "/my
  // page.html". A malformed escape yields null.
  GCharPtr unescaped(g_uri_unescape_string(std::string(url->pathname()).c_str(), nullptr));
  if (!unescaped) {
    fail(request, "not found");
    return;
  }
  std::string key(unescaped.get());
  if (key.empty() || key == "/") key = "/index.html";
  const auto stored = rt.context->assets->compressed(key);
  if (!stored) {
    fail(request, "asset not found: " + key);
    return;
  }
  auto bytes = brotli_decompress(*stored);
  if (!bytes) {
    fail(request, "asset " + key + " cannot be decoded: " + bytes.error());
    return;
  }
  const gsize size = bytes->size();
  // The stream may be read after this function returns, so the bytes move to the heap and the
  // GBytes deletes the vector with its last reference. The size is taken before the move empties
  // the original.
  auto* heap = new std::vector<std::uint8_t>(std::move(*bytes));
  GBytesPtr body(g_bytes_new_with_free_func(
      heap->data(), size, [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      heap));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  // Chosen from the key rather than the address, so a request for "/" is typed by "/index.html" as
  // text/html.
  webkit_uri_scheme_response_set_content_type(response.get(),
                                              std::string(asset_mime_type(key)).c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
  // Nothing can fail once the request is finished, so a failure is its answer.
  catch_all([&] { serve_asset(request); },
            [&](std::string_view error) { fail(request, std::string(error)); });
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_asset_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The front end is the application's own: a secure context, like https.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace trellis
