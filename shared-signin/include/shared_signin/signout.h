#pragma once

#include <chrono>
#include <expected>
#include <filesystem>

#include "shared_signin/net/http_client.h"
#include "shared_signin/signin_error.h"
#include "shared_signin/vault.h"

namespace signin {

inline constexpr std::chrono::milliseconds kLockTimeout{3000};

// The resources of one sign-in operation, built for it and dropped at its end.
struct SigninContext {
  VaultIdent vault;
  std::filesystem::path dir;
  std::chrono::milliseconds lock_timeout;
  HttpClient http;
};

// vault_ident(), signin_dir(), 3 s and a fresh signin_http_client().
SigninContext make_signin_context();
// The same with a sign-in directory that the caller resolved already.
SigninContext make_signin_context(std::filesystem::path dir);

// Under the device lock: logout everywhere when a record exists, delete the
// record (an invalid stored text too), raise the sign-out marker. True when a
// valid record existed. Fails only as Busy (lock not taken) or NoVault (the
// store failed on read or delete; the marker then stays).
std::expected<bool, SigninError> shared_signout(SigninContext& context);

}  // namespace signin
