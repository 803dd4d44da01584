/*
 * Takes assets through brotli compression and back and compares the text, and expects damaged data
 * to come back as an error. It also checks how a path's extension selects the MIME type, and that
 * the memory store hands out its entries still compressed.
 */
#include "trellis/asset_codec.h"

#include <gtest/gtest.h>

#include "trellis/asset_encode.h"

namespace {

// A failure is recorded but does not stop the test; the caller then goes on with an empty vector.
std::vector<std::uint8_t> compress(const std::string& text) {
  auto out = trellis::brotli_compress(text);
  EXPECT_TRUE(out) << out.error();
  return out ? std::move(*out) : std::vector<std::uint8_t>();
}

TEST(AssetCodec, RoundTripsSmallAndLargeEntries) {
  for (const std::string& text : {std::string("<!doctype html><body></body>"),
                                  std::string(200000, 'x') + std::string(70000, 'y')}) {
    auto out = trellis::brotli_decompress(compress(text));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(std::string(out->begin(), out->end()), text);
  }
}

// Half an entry is refused, and so is a whole one followed by a single extra byte: the stream has
// to end exactly where the input does.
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

// The extension is matched without regard to case, and a dot in a directory name does not count as
// one.
TEST(AssetCodec, MimeTypesByExtension) {
  EXPECT_EQ(trellis::asset_mime_type("/index.html"), "text/html");
  EXPECT_EQ(trellis::asset_mime_type("/a/App.JS"), "text/javascript");
  EXPECT_EQ(trellis::asset_mime_type("/dir.v2/file"), "application/octet-stream");
  EXPECT_EQ(trellis::asset_mime_type("/x.unknown"), "application/octet-stream");
}

}  // namespace

// Adding the same path again replaces the entry, so the second text is the one read back.
TEST(AssetCodec, MemoryStoreHoldsEntriesCompressed) {
  trellis::MemoryAssetStore store;
  ASSERT_TRUE(store.add("/index.html", "<p>first</p>"));
  ASSERT_TRUE(store.add("/index.html", "<p>second</p>"));
  EXPECT_FALSE(store.compressed("/missing.html"));
  const auto stored = store.compressed("/index.html");
  ASSERT_TRUE(stored);
  const auto out = trellis::brotli_decompress(*stored);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(std::string(out->begin(), out->end()), "<p>second</p>");
}
