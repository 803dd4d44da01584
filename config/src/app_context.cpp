#include "pelmo/config/app_context.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "pelmo/config/permissions.h"
#include "pelmo/config/semver.h"
#include "trellis/fatal.h"
#include "trellis/page_api.h"

namespace pelmo {
namespace {

constexpr bool is_build_package_name_of(std::string_view package, std::string_view product) {
  return std::ranges::equal(package, product, [](char p, char c) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return p == (lower == '-' ? '_' : lower);
  });
}

static_assert(kDescription.size() == 42, "the description is 42 bytes of UTF-8");
static_assert(is_build_package_name_of(kBuildPackageName, kProductName));

constexpr std::array<std::uint8_t, kDefaultWindowIconBytes> kDefaultWindowIconRgba = {
#include "default_window_icon.inc"
};

}  // namespace

trellis::RgbaImage default_window_icon() {
  return trellis::RgbaImage{kDefaultWindowIconRgba, kDefaultWindowIconSize, kDefaultWindowIconSize};
}

std::optional<std::span<const std::uint8_t>> FrontendAssetStore::compressed(
    std::string_view key) const {
  const auto it = std::ranges::lower_bound(entries_, key, {}, &EmbeddedAsset::key);
  if (it == entries_.end() || it->key != key) return std::nullopt;
  return it->compressed;
}

trellis::AppContext app_context(FrontendAssetStore assets) {
  trellis::AppContext context;
  trellis::ShellConfig& config = context.config;

  config.product_name = kProductName;
  config.version = kVersionText;
  config.identifier = kIdentifier;
  config.frontend_dist = kFrontendDist;
  config.bundle_icons.assign(std::begin(kBundleIcons), std::end(kBundleIcons));
  // No window is declared: every window is made in code. Without the GTK
  // application identifier each process of the shell is an application of
  // its own, so a second one is not handed over to the first.
  config.with_global_page_api = true;
  config.enable_gtk_app_id = false;

  context.assets = std::make_unique<FrontendAssetStore>(std::move(assets));

  trellis::PackageIdentity& package = context.package_info;
  package.name = kProductName;
  auto version = parse_semver(kVersionText);
  if (!version) {
    trellis::fatal("the built-in package version does not parse",
                   semver_error_text(version.error().kind));
  }
  package.version = std::move(*version);
  package.authors = kAuthors;
  package.description = kDescription;
  package.build_package_name = kBuildPackageName;

  context.command_authority = build_command_authority();
  context.default_window_icon = default_window_icon();
  // The initialization script reaches the speech commands through the
  // framework's page API object, so every page needs it.
  context.global_api_scripts.reserve(1);
  context.global_api_scripts.emplace_back(trellis::page_api_script());
  return context;
}

}  // namespace pelmo
