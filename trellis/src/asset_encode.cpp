/*
 * Compresses content with Brotli at the highest quality and keeps the result in memory under a
 * key, from which lookups hand out the compressed bytes.
 */
#include "trellis/asset_encode.h"

#include <brotli/encode.h>

#include "trellis/try.h"

namespace trellis {

std::expected<std::vector<std::uint8_t>, std::string> brotli_compress(std::string_view content) {
  std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
  // Zero means the bound does not fit a size_t; the encoder still may.
  if (size == 0) size = content.size() + 1024;
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             content.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                             &size, out.data())) {
    return std::unexpected(std::string("the Brotli encoder failed"));
  }
  // The encoder has replaced the capacity in size with the length it wrote.
  out.resize(size);
  return out;
}

std::expected<void, std::string> MemoryAssetStore::add(std::string key, std::string_view content) {
  TRELLIS_TRY(stored, brotli_compress(content));
  // Reached only after compression succeeded, so a failed add leaves an older entry in place.
  entries_.insert_or_assign(std::move(key), std::move(stored));
  return {};
}

std::optional<std::span<const std::uint8_t>> MemoryAssetStore::compressed(
    std::string_view key) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // A view into the entry, not a copy: it must not be used after that entry is replaced.
  return std::span<const std::uint8_t>(it->second);
}

}  // namespace trellis
