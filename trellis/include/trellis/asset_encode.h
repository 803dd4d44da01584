// Filling an asset store: the Brotli side that the framework itself never
// needs at run time. The build-time generator, tests and benchmarks link it
// as trellis_asset_encode; the framework and the program do not.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/context.h"

namespace trellis {

// One complete Brotli stream of `content` at the encoder's highest quality,
// as brotli_decompress reads it.
std::expected<std::vector<std::uint8_t>, std::string> brotli_compress(std::string_view content);

// An asset store held in memory, filled at run time.
class MemoryAssetStore : public AssetStore {
 public:
  // Stores `content` compressed under `key` (such as "/index.html"),
  // replacing what was there.
  std::expected<void, std::string> add(std::string key, std::string_view content);
  std::optional<std::span<const std::uint8_t>> compressed(std::string_view key) const override;

 private:
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> entries_;
};

}  // namespace trellis
