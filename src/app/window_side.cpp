#include "app/window_side.h"

#include <utility>

#include "app/dispatcher.h"
#include "app/setup_hook.h"
#include "base/start_args.h"
#include "base/window_title.h"
#include "pelmo/config/app_context.h"
#include "shared_signin/locale_tag.h"
#include "trellis/app.h"
#include "trellis/fatal.h"

namespace pelmo {

void run_window_side(std::span<const std::string> args) {
  StartParams params;
  params.start_url = choose_start_address(args);
  params.title = window_title_for_locale(signin::is_persian_locale_tag);

  trellis::Builder builder;
  // A main window that loads from the network has the engine's network
  // process started, and the start address's host looked up, while the rest
  // starts up (the session's hand-off goes through the network too).
  if (auto host = web_start_host(params.start_url)) builder.resolve_ahead(std::move(*host));
  builder.invoke_handler(invoke_handler).setup(std::move(params), &setup_hook);

  trellis::AppContext context = build_app_context_on_thread(FrontendAssetStore{});
  const trellis::AppError error = trellis::run_app(std::move(builder), std::move(context));
  trellis::fatal("error while running pelmo desktop shell", error.what);
}

}  // namespace pelmo
