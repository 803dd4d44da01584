#include "trellis/asset_codec.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(AssetCodec, RoundTripsSmallAndLargeEntries) {
  for (const std::string& text : {std::string("<!doctype html><body></body>"),
                                  std::string(200000, 'x') + std::string(70000, 'y')}) {
    auto out = trellis::brotli_decompress(compress(text));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(std::string(out->begin(), out->end()), text);
  }
}

TEST(AssetCodec, RejectsDamagedEntries) {
  auto stored = compress(std::string(5000, 'z') + "tail");
  auto truncated = stored;
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(trellis::brotli_decompress(truncated));
  auto trailing = stored;
  trailing.push_back(0);
  EXPECT_FALSE(trellis::brotli_decompress(trailing));
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(trellis::brotli_decompress(garbage));
}

TEST(AssetCodec, MimeTypesByExtension) {
  EXPECT_EQ(trellis::asset_mime_type("/index.html"), "text/html");
  EXPECT_EQ(trellis::asset_mime_type("/a/App.JS"), "text/javascript");
  EXPECT_EQ(trellis::asset_mime_type("/dir.v2/file"), "application/octet-stream");
  EXPECT_EQ(trellis::asset_mime_type("/x.unknown"), "application/octet-stream");
}

}  // namespace
