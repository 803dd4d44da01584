#include "signin/signin_commands.h"

#include <optional>
#include <utility>

#include "commands/own_page.h"
#include "device_lock.h"
#include "main/start_args.h"
#include "main/unicode_text.h"
#include "marker.h"
#include "net/api.h"
#include "record.h"
#include "signin/signin_switch.h"
#include "signin_dir.h"
#include "signout.h"
#include "trellis/tasks.h"
#include "vault.h"
#include "weburl/url.h"

namespace pelmo {
namespace {

using signin::SigninError;

struct BlockingLog {
  std::string_view written;
  std::string_view failed_prefix;
};

constexpr BlockingLog kMintLog{kMintWritten, kMintFailedPrefix};
constexpr BlockingLog kAdoptLog{kAdoptWritten, kAdoptFailedPrefix};

std::expected<bool, SigninError> logged(const BlockingLog& log,
                                        std::expected<bool, SigninError> outcome) {
  if (outcome) {
    signin_log(log.written);
  } else {
    signin_log(std::string(log.failed_prefix) + outcome.error().word());
  }
  return outcome;
}

// Under the device lock: turn a hand-off ticket into a client session and
// store that as the shared record. The client session's access token is
// dropped; the page keeps its own session.
std::expected<bool, SigninError> store_from_ticket(signin::SigninContext& context,
                                                   std::string_view ticket) {
  auto session = signin::exchange_ticket(context.http, ticket);
  if (!session) return std::unexpected(SigninError::from_api_error(session.error()));
  auto record = signin::new_shared_record(session->user_id, session->refresh_token);
  if (!record) return std::unexpected(SigninError::no_vault());
  if (!signin::save_shared_record(context.vault, signin::shared_record_json(*record))) {
    return std::unexpected(SigninError::no_vault());
  }
  return true;
}

std::expected<bool, SigninError> write_record(signin::SigninContext& context,
                                              std::string_view credential, bool mint_first) {
  auto lock = signin::acquire_device_lock(context.dir, context.lock_timeout);
  if (!lock) return std::unexpected(SigninError::busy());
  std::expected<bool, SigninError> outcome;
  if (mint_first) {
    auto ticket = signin::mint_ticket(context.http, credential);
    outcome = ticket ? store_from_ticket(context, *ticket)
                     : std::unexpected(SigninError::from_api_error(ticket.error()));
  } else {
    outcome = store_from_ticket(context, credential);
  }
  signin::release_device_lock(*lock);
  return outcome;
}

// Reads the window, then the one credential argument, then checks the page;
// the switch off answers false before any directory, store or network work.
CommandResult run_writer(trellis::Invoke& invoke, std::string_view key,
                         std::expected<bool, SigninError> (*blocking)(std::string,
                                                                      std::filesystem::path)) {
  const auto window = trellis::ipc_command_window(invoke);
  PELMO_ARG(credential, trellis::ipc_string_arg(invoke, key));
  if (!is_own_page(window)) return std::unexpected(std::string(kSigninNo));
  if (!shared_signin_enabled()) return false;
  auto task = trellis::spawn_blocking(
      [credential = std::move(credential), dir = signin::signin_dir(), blocking]() mutable {
        return blocking(std::move(credential), std::move(dir));
      });
  auto outcome = task.await();
  if (!outcome) return std::unexpected(std::string(kSigninWorker));
  if (!*outcome) return std::unexpected(outcome->error().word());
  return **outcome;
}

}  // namespace

std::expected<bool, SigninError> signin_mint_blocking(std::string access_token,
                                                      std::filesystem::path dir) {
  auto context = signin::make_signin_context(std::move(dir));
  if (trim_unicode_white_space(access_token).empty()) {
    return logged(kMintLog,
                  std::unexpected(SigninError::message(std::string(signin::kWordBadToken))));
  }
  return logged(kMintLog, write_record(context, access_token, true));
}

std::expected<bool, SigninError> signin_adopt_blocking(std::string ticket,
                                                       std::filesystem::path dir) {
  auto context = signin::make_signin_context(std::move(dir));
  if (trim_unicode_white_space(ticket).empty()) {
    return logged(kAdoptLog,
                  std::unexpected(SigninError::message(std::string(signin::kWordBadTicket))));
  }
  return logged(kAdoptLog, write_record(context, ticket, false));
}

std::expected<bool, SigninError> signin_forget_blocking(std::filesystem::path dir) {
  auto context = signin::make_signin_context(std::move(dir));
  auto outcome = signin::shared_signout(context);
  if (!outcome) {
    signin_log(std::string(kForgetFailedPrefix) + outcome.error().word());
  } else {
    signin_log(*outcome ? kForgetRemoved : kForgetNoRecord);
  }
  return outcome;
}

std::expected<bool, std::string> forget_shared_signin() {
  if (!shared_signin_enabled()) return false;
  auto task = trellis::spawn_blocking(
      [dir = signin::signin_dir()]() mutable { return signin_forget_blocking(std::move(dir)); });
  auto outcome = task.await();
  if (!outcome) return std::unexpected(std::string(kSigninWorker));
  if (!*outcome) return std::unexpected(outcome->error().word());
  return **outcome;
}

CommandResult pelmo_signin_state(trellis::Invoke& invoke) {
  const auto window = trellis::ipc_command_window(invoke);
  if (!is_own_page(window)) return std::unexpected(std::string(kSigninNo));
  bool signed_in = false;
  if (shared_signin_enabled()) {
    const auto context = signin::make_signin_context();
    const auto record = signin::load_shared_record(context.vault);
    signed_in = record && record->has_value();
  }
  return nlohmann::json{{"signed_in", signed_in}};
}

CommandResult pelmo_signin_mint(trellis::Invoke& invoke) {
  return run_writer(invoke, "access", &signin_mint_blocking);
}

CommandResult pelmo_signin_share(trellis::Invoke& invoke) {
  return run_writer(invoke, "ticket", &signin_adopt_blocking);
}

CommandResult pelmo_signin_forget(trellis::Invoke&) {
  auto outcome = forget_shared_signin();
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return *outcome;
}

CommandResult pelmo_signin_forget_here(trellis::Invoke& invoke) {
  const auto window = trellis::ipc_command_window(invoke);
  if (!is_own_page(window)) return std::unexpected(std::string(kSigninNo));
  auto outcome = forget_shared_signin();
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // Brought up to the marker this sign-out wrote, so that the watcher and the
  // focus check do not take it for a sign-out made elsewhere.
  last_seen_signed_out_at.exchange(signin::read_signed_out_at(signin::signin_dir()));
  signin_log(kForgetHereClears);
  (void)window.clear_all_browsing_data();
  if (auto panel = weburl::Url::parse(builtin_panel_url())) (void)window.navigate(*panel);
  return *outcome;
}

}  // namespace pelmo
