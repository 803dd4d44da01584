// The process entry of pelmo-crypto-wallet: the one-shot modes need only the
// sign-in library; everything of the window lies behind run_window_side.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/window_side.h"
#include "base/env_reader.h"
#include "base/start_args.h"
#include "shared_signin/modes.h"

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
// set either variable keeps it, whatever its value. Set while the process
// has no other thread, before any web engine code is loaded.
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
  pelmo::run_window_side(args);
}
