#include "commands/window_rules.h"

#include <array>
#include <utility>

namespace pelmo {

std::expected<WindowOp, std::string_view> parse_window_op(std::string_view op) {
  static constexpr std::array<std::pair<std::string_view, WindowOp>, 7> kOps{{
      {"size", WindowOp::kSize},
      {"close", WindowOp::kClose},
      {"front", WindowOp::kFront},
      {"framed", WindowOp::kFramed},
      {"frameless", WindowOp::kFrameless},
      {"maximize", WindowOp::kMaximize},
      {"fullscreen", WindowOp::kFullscreen},
  }};
  for (const auto& [name, value] : kOps) {
    if (name == op) return value;
  }
  return std::unexpected(kUnknownWindowOp);
}

std::string clean_window_label(std::optional<std::string_view> label) {
  const std::string_view input = label.value_or(kDefaultWindowLabel);
  std::string out;
  for (const char c : input) {
    if (out.size() == kMaxWindowLabelChars) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out.push_back(c);
    }
  }
  if (out.empty()) return std::string(kDefaultWindowLabel);
  return out;
}

double window_dimension(std::optional<double> given, const SizeRule& rule) {
  if (!given) return rule.fallback;
  if (*given < rule.min) return rule.min;
  if (*given > rule.max) return rule.max;
  return *given;
}

LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height) {
  return {window_dimension(width, kCtlWidth), window_dimension(height, kCtlHeight)};
}

LogicalSize open_window_size(std::optional<double> width, std::optional<double> height) {
  return {window_dimension(width, kOpenWindowWidth), window_dimension(height, kOpenWindowHeight)};
}

}  // namespace pelmo
