#include "signin/signin_commands.h"

#include <optional>
#include <utility>

#include "base/panel_address.h"
#include "base/unicode_text.h"
#include "command_kit/own_page.h"
#include "shared_signin/device_lock.h"
#include "shared_signin/marker.h"
#include "shared_signin/net/api.h"
#include "shared_signin/record.h"
#include "shared_signin/signin_dir.h"
#include "shared_signin/signout.h"
#include "shared_signin/vault.h"
#include "signin/signin_switch.h"
#include "trellis/tasks.h"
#include "weburl/url.h"

namespace pelmo {
namespace {

using signin::SigninError;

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

// Runs one sign-in task's blocking work on the blocking pool and waits for it:
// "worker" when it could not be awaited to its end, else its outcome with a
// failure as its word.
template <class Work>
std::expected<bool, std::string> await_blocking(Work work) {
  auto outcome = trellis::spawn_blocking(std::move(work)).await();
  if (!outcome) return std::unexpected(std::string(kSigninWorker));
  if (!*outcome) return std::unexpected(outcome->error().word());
  return **outcome;
}

CommandResult as_reply(std::expected<bool, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return *outcome;
}

// Reads the window, then the one credential argument, then checks the page;
// the switch off answers false before any directory, store or network work.
CommandResult run_writer(trellis::Invoke& invoke, std::string_view key,
                         std::expected<bool, SigninError> (*blocking)(std::string,
                                                                      std::filesystem::path)) {
  const auto window = trellis::ipc_command_window(invoke);
  TRELLIS_TRY(credential, trellis::ipc_string_arg(invoke, key));
  if (!is_own_page(window)) return std::unexpected(std::string(kSigninNo));
  if (!shared_signin_enabled()) return false;
  return as_reply(await_blocking(
      [credential = std::move(credential), dir = signin::signin_dir(), blocking]() mutable {
        return blocking(std::move(credential), std::move(dir));
      }));
}

// What tells the two writers apart: the credential they take, the word for a
// blank one, and their log lines.
struct Writer {
  bool mint_first;  // an access token, exchanged for a ticket first
  std::string_view blank_word;
  std::string_view written;
  std::string_view failed_prefix;
};

constexpr Writer kMintWriter{true, signin::kWordBadToken, kMintWritten, kMintFailedPrefix};
constexpr Writer kAdoptWriter{false, signin::kWordBadTicket, kAdoptWritten, kAdoptFailedPrefix};

std::expected<bool, SigninError> write_blocking(const Writer& writer, std::string credential,
                                                std::filesystem::path dir) {
  auto context = signin::make_signin_context(std::move(dir));
  const std::expected<bool, SigninError> outcome =
      trim_unicode_white_space(credential).empty()
          ? std::unexpected(SigninError::message(std::string(writer.blank_word)))
          : write_record(context, credential, writer.mint_first);
  if (outcome) {
    signin_log(writer.written);
  } else {
    signin_log(std::string(writer.failed_prefix) + outcome.error().word());
  }
  return outcome;
}

}  // namespace

std::expected<bool, SigninError> signin_mint_blocking(std::string access_token,
                                                      std::filesystem::path dir) {
  return write_blocking(kMintWriter, std::move(access_token), std::move(dir));
}

std::expected<bool, SigninError> signin_adopt_blocking(std::string ticket,
                                                       std::filesystem::path dir) {
  return write_blocking(kAdoptWriter, std::move(ticket), std::move(dir));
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
  return await_blocking(
      [dir = signin::signin_dir()]() mutable { return signin_forget_blocking(std::move(dir)); });
}

CommandResult pelmo_signin_state(const trellis::GuiToken&, trellis::Invoke& invoke) {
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
  return as_reply(forget_shared_signin());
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
