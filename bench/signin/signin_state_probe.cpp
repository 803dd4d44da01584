// The state mode as its own process, the way the shell runs it for
// `--pelmo-signin-state`. With `--bare` it ends at once: the cost of starting
// a process linked like this one.
#include <iostream>
#include <string_view>

#include "shared_signin/modes.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--bare") return 0;
  return signin::run_signin_state_mode(std::cout);
}
