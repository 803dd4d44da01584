// The application context: everything about an application that is fixed
// when it is built, handed to run_app once and never changed afterwards.
// The application fills it; the framework only reads it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/acl.h"

namespace trellis {

// A semantic version (Semantic Versioning 2.0.0).
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;     // empty when absent
  std::string build_metadata;  // empty when absent
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view build_package_name;
};

// A window declared in the configuration. Applications of this framework
// may declare none and make every window in code.
struct WindowConfig {
  std::string label;
  std::string url;
};

struct ShellConfig {
  // Identity.
  std::string product_name;
  std::string version;
  std::string identifier;
  // App section.
  std::vector<WindowConfig> windows;
  std::optional<std::string> content_security_policy;
  bool with_global_page_api = false;  // define window.__TRELLIS__ in every page
  bool enable_gtk_app_id = false;     // hand `identifier` to GtkApplication
  // Build section.
  std::string frontend_dist;
  // Bundle section.
  std::vector<std::string> bundle_icons;
  // Plugins section: plugin name -> JSON settings text.
  std::map<std::string, std::string> plugins;
};

// A raw RGBA image, 8 bits per channel, borrowed from constant data.
struct RgbaImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

// The front end's files. Entries are stored Brotli-compressed; the framework
// decompresses them when it serves a file.
class AssetStore {
 public:
  virtual ~AssetStore() = default;
  // The compressed bytes stored under `key` (such as "/index.html").
  virtual std::optional<std::span<const std::uint8_t>> compressed(std::string_view key) const = 0;
};

struct AppContext {
  ShellConfig config;
  PackageIdentity package_info;
  RgbaImage default_window_icon;
  std::unique_ptr<AssetStore> assets;
  CommandAuthority command_authority;
  // Scripts added to every page because the global page API is on.
  std::vector<std::string> global_api_scripts;
};

}  // namespace trellis
