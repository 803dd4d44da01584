#pragma once

#include <string>
#include <string_view>

#include "shared_signin/net/api.h"

namespace signin {

// The failure of a sign-in operation. Its word is the page command's error
// text, the word of its log line and of the one-shot sign-out's failure line.
class SigninError {
 public:
  enum class Kind { kBusy, kRefused, kNoVault, kMessage };

  static SigninError busy() { return SigninError(Kind::kBusy, {}); }
  static SigninError refused() { return SigninError(Kind::kRefused, {}); }
  static SigninError no_vault() { return SigninError(Kind::kNoVault, {}); }
  // "bad-token", "bad-ticket", "unavailable" or "bad-reply".
  static SigninError message(std::string text) {
    return SigninError(Kind::kMessage, std::move(text));
  }
  // Rejected: Refused; Unavailable: "unavailable"; BadReply: "bad-reply".
  static SigninError from_api_error(ApiError error);

  Kind kind() const { return kind_; }
  // "busy", "refused", "no-vault", or the message's own text.
  std::string word() const;

  friend bool operator==(const SigninError&, const SigninError&) = default;

 private:
  SigninError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// The words, written here only: the start-time session's log line uses the
// first three too.
inline constexpr std::string_view kWordBusy = "busy";
inline constexpr std::string_view kWordRefused = "refused";
inline constexpr std::string_view kWordNoVault = "no-vault";
inline constexpr std::string_view kWordBadToken = "bad-token";
inline constexpr std::string_view kWordBadTicket = "bad-ticket";
inline constexpr std::string_view kWordUnavailable = "unavailable";
inline constexpr std::string_view kWordBadReply = "bad-reply";

}  // namespace signin
