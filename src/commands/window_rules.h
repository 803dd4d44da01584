// The pure rules of the window commands: the op names, sizes and labels.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo {

inline constexpr std::string_view kUnknownWindowOp = "pelmo_window_ctl: unknown op";
inline constexpr std::string_view kOpenWindowNoPanelAddress = "pelmo_open_window: no panel address";
inline constexpr std::string_view kOpenWindowBadAddress = "pelmo_open_window: bad address";
inline constexpr std::string_view kOpenWindowForeignHost =
    "pelmo_open_window: foreign host refused";
inline constexpr std::string_view kOpenAppWindowNoPanelAddress =
    "pelmo_open_app_window: no panel address";
// pelmo_open_app_window answers these two without its name.
inline constexpr std::string_view kBadAddress = "bad address";
inline constexpr std::string_view kForeignHostRefused = "foreign host refused";

inline constexpr std::string_view kDefaultWindowLabel = "pelmo-game";
inline constexpr std::size_t kMaxWindowLabelChars = 48;
// "پلمو", the platform's name.
inline constexpr std::string_view kDefaultWindowTitle = "\u067E\u0644\u0645\u0648";

enum class WindowOp { kSize, kClose, kFront, kFramed, kFrameless, kMaximize, kFullscreen };

// Exact and case-sensitive; anything else is kUnknownWindowOp.
std::expected<WindowOp, std::string_view> parse_window_op(std::string_view op);

// Keeps [A-Za-z0-9_-] in order, at most 48 of them; empty becomes "pelmo-game".
std::string clean_window_label(std::optional<std::string_view> label);

// One dimension of a window size: the default when none is given, else the
// value clamped to [min, max].
struct SizeRule {
  double fallback;
  double min;
  double max;
};

inline constexpr SizeRule kCtlWidth{1280, 320, 7680};
inline constexpr SizeRule kCtlHeight{800, 240, 4320};
inline constexpr SizeRule kOpenWindowWidth{1280, 480, 7680};
inline constexpr SizeRule kOpenWindowHeight{800, 360, 4320};

double window_dimension(std::optional<double> given, const SizeRule& rule);

struct LogicalSize {
  double width;
  double height;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// pelmo_window_ctl "size".
LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height);
// A new window of pelmo_open_window.
LogicalSize open_window_size(std::optional<double> width, std::optional<double> height);

}  // namespace pelmo
