// The application context of pelmo-crypto-wallet: identity, configuration
// record, package information, default window icon, front-end asset store,
// page API scripts and the command permission model. Built once per
// process, on a thread of its own, and handed to the framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "pelmo/build_settings.h"
#include "trellis/context.h"

namespace pelmo {

inline constexpr std::string_view kProductName = "Pelmo-crypto-wallet";
inline constexpr std::string_view kVersionText = build::kVersion;
inline constexpr std::string_view kIdentifier = "io.pelmo.desktop.crypto-wallet";
inline constexpr std::string_view kFrontendDist = "../dist-stub";
inline constexpr std::string_view kAuthors = "Pelmo";
inline constexpr std::string_view kDescription = "Pelmo desktop standalone \u2014 crypto-wallet";
inline constexpr std::string_view kBuildPackageName = "pelmo_crypto_wallet";
// File names in icons/, in bundle order.
inline constexpr std::string_view kBundleIcons[] = {"32x32.png", "128x128.png", "128x128@2x.png",
                                                    "icon.png", "icon.ico"};

// The icon every window gets that sets none: the 32 x 32 picture of
// icons/32x32.png as RGBA bytes, constant data of the program.
inline constexpr std::uint32_t kDefaultWindowIconSize = 32;
inline constexpr std::size_t kDefaultWindowIconBytes = 32 * 32 * 4;
trellis::RgbaImage default_window_icon();

// One file of the front end, Brotli-compressed when the program was built.
struct EmbeddedAsset {
  std::string_view key;  // "/index.html"
  std::span<const std::uint8_t> compressed;
};

// The front-end files embedded at build time, sorted by key.
std::span<const EmbeddedAsset> embedded_frontend_assets();

// The front end's file map over the embedded files. It borrows the
// constant data, so making and moving it costs nothing.
class FrontendAssetStore final : public trellis::AssetStore {
 public:
  FrontendAssetStore() : FrontendAssetStore(embedded_frontend_assets()) {}
  // `entries` must be sorted by key and outlive the store.
  explicit FrontendAssetStore(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

  std::optional<std::span<const std::uint8_t>> compressed(std::string_view key) const override;
  std::span<const EmbeddedAsset> entries() const { return entries_; }

 private:
  std::span<const EmbeddedAsset> entries_;
};

// Builds the whole context around `assets`. Its data is built in, so it has
// no error result: a broken built-in text or lack of memory ends the
// process with a diagnostic.
trellis::AppContext app_context(FrontendAssetStore assets);

// What start-up shares with the context thread: the store going in, the
// finished context coming out.
struct ContextThreadSlot {
  std::optional<FrontendAssetStore> assets;
  std::optional<trellis::AppContext> context;
};

// The context thread's body: takes the store out of `slot`, builds the
// context and leaves it in `slot`. Nothing escapes it; a failure aborts.
void context_thread_body(ContextThreadSlot& slot) noexcept;

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

// For start-up: runs context_thread_body on a thread with an 8 MiB stack,
// joins it at once and returns the context. When the thread cannot be made
// it writes "unable to create thread with 8MiB stack" and the system's error
// on standard error, and aborts.
trellis::AppContext build_app_context_on_thread(FrontendAssetStore assets);

namespace detail {

// Runs `body(arg)` on a new thread with `stack_bytes` of stack and waits for
// it. The stack size is a parameter only so that a test can make thread
// creation fail; the program always passes kContextThreadStackBytes.
void run_joined_thread(std::size_t stack_bytes, void (*body)(void*) noexcept, void* arg);

}  // namespace detail

}  // namespace pelmo
