#include "signin/start_session.h"

#include <expected>
#include <utility>

#include "shared_signin/device_lock.h"
#include "shared_signin/marker.h"
#include "shared_signin/net/api.h"
#include "shared_signin/record.h"
#include "shared_signin/signin_error.h"
#include "shared_signin/signout.h"
#include "shared_signin/url/handoff.h"
#include "shared_signin/vault.h"
#include "signin/signin_switch.h"

namespace pelmo {

namespace {

// This log line's own words; the others are the sign-in library's.
constexpr std::string_view kWordNoRecord = "no-record";
constexpr std::string_view kWordOffline = "offline";

// A request the platform rejects shows the stored refresh token to be
// worthless to every shell, so the record goes.
OwnSigninReason request_failed(signin::SigninContext& context, signin::ApiError error) {
  if (error != signin::ApiError::kRejected) return OwnSigninReason::kOffline;
  (void)signin::delete_shared_record(context.vault);
  return OwnSigninReason::kRefused;
}

// Everything after the lock is taken; the caller releases it and logs.
std::expected<std::string, OwnSigninReason> hand_off_under_lock(signin::SigninContext& context,
                                                                std::string_view start_url) {
  auto loaded = signin::load_shared_record(context.vault);
  if (!loaded) return std::unexpected(OwnSigninReason::kNoVault);
  if (!*loaded) return std::unexpected(OwnSigninReason::kNoRecord);
  const signin::SharedRecord& record = **loaded;

  auto session = signin::refresh_session(context.http, record.refresh_token());
  if (!session) return std::unexpected(request_failed(context, session.error()));

  // The refresh token has rotated: the old one is spent, so the new one must
  // be stored before anything else can fail.
  const auto rotated = signin::new_shared_record(record.user_id(), session->refresh_token);
  if (!rotated) return std::unexpected(OwnSigninReason::kNoVault);
  if (!signin::save_shared_record(context.vault, signin::shared_record_json(*rotated))) {
    return std::unexpected(OwnSigninReason::kNoVault);
  }

  auto ticket = signin::mint_ticket(context.http, session->token);
  if (!ticket) return std::unexpected(request_failed(context, ticket.error()));
  return signin::handoff_url(*ticket, signin::sanitize_next_path(start_url));
}

}  // namespace

std::string_view own_signin_word(OwnSigninReason reason) {
  static constexpr std::pair<OwnSigninReason, std::string_view> kWords[] = {
      {OwnSigninReason::kNoRecord, kWordNoRecord},
      {OwnSigninReason::kRefused, signin::kWordRefused},
      {OwnSigninReason::kOffline, kWordOffline},
      {OwnSigninReason::kBusy, signin::kWordBusy},
      {OwnSigninReason::kNoVault, signin::kWordNoVault},
  };
  for (const auto& [known, word] : kWords) {
    if (known == reason) return word;
  }
  return kWordOffline;
}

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
