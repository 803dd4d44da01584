#include "shared_signin/signin_error.h"

namespace signin {

SigninError SigninError::from_api_error(ApiError error) {
  switch (error) {
    case ApiError::kRejected:
      return refused();
    case ApiError::kUnavailable:
      return message(std::string(kWordUnavailable));
    case ApiError::kBadReply:
      return message(std::string(kWordBadReply));
  }
  return message(std::string(kWordUnavailable));
}

std::string SigninError::word() const {
  switch (kind_) {
    case Kind::kBusy:
      return std::string(kWordBusy);
    case Kind::kRefused:
      return std::string(kWordRefused);
    case Kind::kNoVault:
      return std::string(kWordNoVault);
    case Kind::kMessage:
      return text_;
  }
  return text_;
}

}  // namespace signin
