#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "main/window_library.h"

namespace pelmo {
namespace {

// `why` is dlerror()'s text, which may be missing.
[[noreturn]] void cannot_load(const char* why) {
  std::fprintf(stderr, "pelmo-crypto-wallet: cannot load the window side: %s\n",
               why != nullptr ? why : PELMO_WINDOW_LIBRARY " has no window entry");
  std::exit(kWindowSideMissingExit);
}

}  // namespace

void load_window_side(std::span<const std::string> args) {
  // Lazy binding, as the program had when it linked the window side: the
  // start of the window pays only for the functions it calls. Never closed.
  void* library = ::dlopen(PELMO_WINDOW_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) cannot_load(::dlerror());
  const auto entry =
      reinterpret_cast<decltype(&pelmo_window_side_entry)>(::dlsym(library, kWindowSideEntry));
  if (entry == nullptr) cannot_load(::dlerror());
  entry(args);
  std::abort();  // the entry never returns
}

}  // namespace pelmo
