// Decoding of the asset store's Brotli-compressed entries.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trellis {

// The whole decompressed entry, or why the stored bytes are not one
// complete Brotli stream.
std::expected<std::vector<std::uint8_t>, std::string> brotli_decompress(
    std::span<const std::uint8_t> compressed);

// The MIME type served for an asset path, by its extension.
std::string_view asset_mime_type(std::string_view path);

}  // namespace trellis
