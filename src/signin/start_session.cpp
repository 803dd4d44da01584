#include "signin/start_session.h"

#include <expected>

#include "device_lock.h"
#include "marker.h"
#include "net/api.h"
#include "record.h"
#include "signin/signin_switch.h"
#include "signout.h"
#include "url/handoff.h"
#include "vault.h"

namespace pelmo {

std::string_view own_signin_word(OwnSigninReason reason) {
  switch (reason) {
    case OwnSigninReason::kNoRecord:
      return "no-record";
    case OwnSigninReason::kRefused:
      return "refused";
    case OwnSigninReason::kOffline:
      return "offline";
    case OwnSigninReason::kBusy:
      return "busy";
    case OwnSigninReason::kNoVault:
      return "no-vault";
  }
  return "offline";
}

namespace {

OwnSigninReason reason_of(signin::ApiError error) {
  return error == signin::ApiError::kRejected ? OwnSigninReason::kRefused
                                              : OwnSigninReason::kOffline;
}

// Everything after the lock is taken; the caller releases it and logs.
std::expected<std::string, OwnSigninReason> hand_off_under_lock(signin::SigninContext& context,
                                                                std::string_view start_url) {
  auto loaded = signin::load_shared_record(context.vault);
  if (!loaded) return std::unexpected(OwnSigninReason::kNoVault);
  if (!*loaded) return std::unexpected(OwnSigninReason::kNoRecord);
  const signin::SharedRecord& record = **loaded;

  auto session = signin::refresh_session(context.http, record.refresh_token());
  if (!session) {
    // A refresh token the platform rejects is worthless to every shell.
    if (session.error() == signin::ApiError::kRejected) {
      (void)signin::delete_shared_record(context.vault);
    }
    return std::unexpected(reason_of(session.error()));
  }

  // The refresh token has rotated: the old one is spent, so the new one must
  // be stored before anything else can fail.
  const auto rotated = signin::new_shared_record(record.user_id(), session->refresh_token);
  if (!rotated) return std::unexpected(OwnSigninReason::kNoVault);
  if (!signin::save_shared_record(context.vault, signin::shared_record_json(*rotated))) {
    return std::unexpected(OwnSigninReason::kNoVault);
  }

  auto ticket = signin::mint_ticket(context.http, session->token);
  if (!ticket) {
    if (ticket.error() == signin::ApiError::kRejected) {
      (void)signin::delete_shared_record(context.vault);
    }
    return std::unexpected(reason_of(ticket.error()));
  }
  return signin::handoff_url(*ticket, signin::sanitize_next_path(start_url));
}

}  // namespace

std::string start_shared_session(std::string_view start_url) {
  if (!shared_signin_enabled()) {
    signin_log("start: off");
    return std::string(start_url);
  }
  signin::SigninContext context = signin::make_signin_context();
  // The baseline for the watcher, taken whatever the rest gives.
  last_seen_signed_out_at.exchange(signin::read_signed_out_at(context.dir));

  std::expected<std::string, OwnSigninReason> outcome;
  {
    auto lock = signin::acquire_device_lock(context.dir, context.lock_timeout);
    if (!lock) {
      outcome = std::unexpected(OwnSigninReason::kBusy);
    } else {
      outcome = hand_off_under_lock(context, start_url);
      signin::release_device_lock(*lock);
    }
  }
  if (outcome) {
    signin_log("start: shared session \u2192 ticket hand-off");
    return std::move(*outcome);
  }
  signin_log("start: own sign-in (" + std::string(own_signin_word(outcome.error())) + ")");
  return std::string(start_url);
}

}  // namespace pelmo
