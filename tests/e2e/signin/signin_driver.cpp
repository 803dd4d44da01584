// A child process for the sign-in end-to-end tests. It stands in for the
// shell's start-up, which calls the same library functions for its one-shot
// modes, and gives the tests a second process that holds the device lock or
// uses the secret store over a bus of its own.
//
//   signin_e2e_driver state | signout
//   signin_e2e_driver hold-lock DIR SECONDS
//   signin_e2e_driver vault load | save TEXT | delete
//   signin_e2e_driver shared-signout
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "shared_signin/device_lock.h"
#include "shared_signin/modes.h"
#include "shared_signin/signout.h"
#include "shared_signin/vault.h"

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "state") return signin::run_signin_state_mode(std::cout);
  if (command == "signout") return signin::run_signout_mode(std::cout, std::cerr);
  if (command == "hold-lock" && argc == 4) {
    auto lock = signin::acquire_device_lock(argv[2], std::chrono::seconds(3));
    if (!lock) {
      std::cout << "not held\n" << std::flush;
      return 1;
    }
    std::cout << "held\n" << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[3]) * 1000));
    return 0;
  }
  if (command == "vault" && argc >= 3) {
    const std::string_view op = argv[2];
    const auto ident = signin::vault_ident();
    if (op == "load") {
      const auto loaded = signin::load_shared_record(ident);
      if (!loaded) {
        std::cout << "error " << loaded.error() << "\n";
      } else if (!*loaded) {
        std::cout << "absent\n";
      } else {
        std::cout << "record " << (*loaded)->user_id() << "\n";
      }
      return 0;
    }
    if (op == "save" && argc == 4) {
      const auto saved = signin::save_shared_record(ident, argv[3]);
      std::cout << (saved ? std::string("ok") : "error " + saved.error()) << "\n";
      return 0;
    }
    if (op == "delete") {
      const auto deleted = signin::delete_shared_record(ident);
      std::cout << (deleted ? std::string("ok") : "error " + deleted.error()) << "\n";
      return 0;
    }
  }
  if (command == "shared-signout") {
    auto context = signin::make_signin_context();
    const auto result = signin::shared_signout(context);
    if (result) {
      std::cout << "ok " << (*result ? "true" : "false") << "\n";
    } else {
      std::cout << "error " << result.error().word() << "\n";
    }
    return 0;
  }
  std::cerr << "usage: signin_e2e_driver state|signout|hold-lock DIR SECONDS|vault ...\n";
  return 64;
}
