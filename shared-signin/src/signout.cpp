#include "shared_signin/signout.h"

#include "shared_signin/device_lock.h"
#include "shared_signin/marker.h"
#include "shared_signin/signin_dir.h"

namespace signin {

SigninContext make_signin_context() {
  return make_signin_context(signin_dir());
}

SigninContext make_signin_context(std::filesystem::path dir) {
  return SigninContext{vault_ident(), std::move(dir), kLockTimeout, signin_http_client()};
}

std::expected<bool, SigninError> shared_signout(SigninContext& context) {
  auto lock = acquire_device_lock(context.dir, context.lock_timeout);
  if (!lock) return std::unexpected(SigninError::busy());

  const auto loaded = load_shared_record(context.vault);
  if (!loaded) return std::unexpected(SigninError::no_vault());
  const bool had_record = loaded->has_value();
  if (had_record) logout_everywhere(context.http, (*loaded)->refresh_token());

  if (!delete_shared_record(context.vault)) return std::unexpected(SigninError::no_vault());
  bump_signed_out_at(context.dir);
  release_device_lock(*lock);
  return had_record;
}

}  // namespace signin
