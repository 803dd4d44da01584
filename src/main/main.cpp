// The process entry of pelmo-crypto-wallet.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "main/env_reader.h"
#include "main/setup_hook.h"
#include "main/start_args.h"
#include "main/window_title.h"
#include "modes.h"
#include "pelmo/config/app_context.h"
#include "trellis/app.h"

namespace {

// A closed standard descriptor would be handed to the next file the process
// opens, and a stray write would land in it.
void ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) continue;
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// Software rendering is what works everywhere the shell runs; a user who
// set either variable keeps it, whatever its value.
void set_web_engine_defaults() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    if (!pelmo::read_env_raw(name)) ::setenv(name, "1", 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ensure_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> args(argv, argv + argc);
  switch (pelmo::scan_one_shot(args)) {
    case pelmo::OneShotMode::kSigninState:
      return signin::run_signin_state_mode(std::cout);
    case pelmo::OneShotMode::kSignout:
      return signin::run_signout_mode(std::cout, std::cerr);
    case pelmo::OneShotMode::kNone:
      break;
  }

  set_web_engine_defaults();
  pelmo::StartParams params;
  params.start_url = pelmo::choose_start_address(args);
  params.title = pelmo::window_title_for_locale();

  trellis::Builder builder;
  builder.invoke_handler(pelmo::invoke_handler).setup(std::move(params), &pelmo::setup_hook);

  trellis::AppContext context = pelmo::build_app_context_on_thread(pelmo::FrontendAssetStore{});
  const trellis::AppError error = trellis::run_app(std::move(builder), std::move(context));
  std::fprintf(stderr, "error while running pelmo desktop shell: %s\n", error.what.c_str());
  std::abort();
}
