// The application context as start-up gets it: built on the context thread,
// with the values the framework reads.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pelmo/config/app_context.h"
#include "trellis/asset_codec.h"
#include "trellis/page_api.h"

namespace pelmo {
namespace {

// Checks the application context that start-up builds on a thread of its own: identity,
// configuration record, front-end store, window icon and the size of the permission model. The
// ContextTest suite builds one context before its first test, and its tests read that single
// object through a const accessor, so none can change what another sees. The ContextThread tests
// need no shared context: they call the thread's body as a plain function on a slot, or pass small
// functions to the thread runner to see the stack size and the abort on failure.
class ContextTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    context_ = new trellis::AppContext(build_app_context_on_thread(FrontendAssetStore{}));
  }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  static const trellis::AppContext& context() { return *context_; }

 private:
  static trellis::AppContext* context_;
};
trellis::AppContext* ContextTest::context_ = nullptr;

TEST_F(ContextTest, PackageIdentity) {
  const trellis::PackageIdentity& package = context().package_info;
  EXPECT_EQ(package.name, "Pelmo-crypto-wallet");
  EXPECT_EQ(package.version, (trellis::SemVer{1, 0, 0, "", ""}));
  // Both fields are checked again on their own, so the result does not hang on which fields
  // SemVer's equality looks at.
  EXPECT_TRUE(package.version.pre_release.empty());
  EXPECT_TRUE(package.version.build_metadata.empty());
  EXPECT_EQ(package.authors, "Pelmo");
  EXPECT_EQ(package.build_package_name, "pelmo_crypto_wallet");

  // 42 bytes of UTF-8, 40 characters: the dash is U+2014 EM DASH.
  EXPECT_EQ(package.description, "Pelmo desktop standalone \xE2\x80\x94 crypto-wallet");
  EXPECT_EQ(package.description.size(), 42u);
  // Counts the bytes that start a character. A UTF-8 continuation byte has 10 as its top bits, so
  // of the dash's E2 80 94 only E2 counts, and 42 bytes give 40.
  const auto code_points = std::ranges::count_if(
      package.description, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  EXPECT_EQ(code_points, 40);
}

TEST_F(ContextTest, ConfigurationRecord) {
  const trellis::ShellConfig& config = context().config;
  EXPECT_EQ(config.product_name, "Pelmo-crypto-wallet");
  EXPECT_EQ(config.version, "1.0.0");
  EXPECT_EQ(config.identifier, "io.pelmo.desktop.crypto-wallet");
  EXPECT_EQ(config.frontend_dist, "../dist-stub");
  // Every window is made in code; a declared one would open by itself.
  EXPECT_TRUE(config.windows.empty());
  EXPECT_FALSE(config.content_security_policy.has_value());
  EXPECT_TRUE(config.with_global_page_api);
  // Off, so that a second process is an application of its own.
  EXPECT_FALSE(config.enable_gtk_app_id);
  EXPECT_EQ(config.bundle_icons,
            (std::vector<std::string>{"32x32.png", "128x128.png", "128x128@2x.png", "icon.png",
                                      "icon.ico"}));
  EXPECT_TRUE(config.plugins.empty());
}

TEST_F(ContextTest, GlobalApiScriptsAreTheFrameworksPageApi) {
  ASSERT_EQ(context().global_api_scripts.size(), 1u);
  EXPECT_EQ(context().global_api_scripts[0], trellis::page_api_script());
}

TEST_F(ContextTest, FrontendStoreHoldsOneBlankPage) {
  // A cast to a reference throws std::bad_cast if the context holds another kind of store, so the
  // test fails here and does not read a wrong object.
  const auto& store = dynamic_cast<const FrontendAssetStore&>(*context().assets);
  ASSERT_EQ(store.entries().size(), 1u);
  EXPECT_EQ(store.entries()[0].key, "/index.html");
  EXPECT_FALSE(store.compressed("/missing.html").has_value());
  // Keys are matched exactly, leading slash included.
  EXPECT_FALSE(store.compressed("index.html").has_value());

  const auto stored = store.compressed("/index.html");
  ASSERT_TRUE(stored.has_value());
  const auto page = trellis::brotli_decompress(*stored);
  ASSERT_TRUE(page.has_value()) << page.error();
  const std::string html(page->begin(), page->end());
  EXPECT_LT(stored->size(), html.size()) << "stored uncompressed";

  // One byte maps to one byte, so the searches below ignore the case of tags. The lambda takes
  // unsigned char because std::tolower is undefined for negative values other than EOF.
  const auto lower = [&] {
    std::string s = html;
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  }();
  EXPECT_TRUE(lower.starts_with("<!doctype html>")) << html;
  // "<body>", nothing but white space, "</body>" (std::regex trips a false
  // -Wmaybe-uninitialized of GCC 12 in the sanitizer build).
  const auto empty_body = [](std::string_view text) {
    const auto open = text.find("<body>");
    if (open == std::string_view::npos) return false;
    // The 6 is the length of "<body>". The npos test must come before substr, which throws when
    // its start lies past the end.
    const auto next = text.find_first_not_of(" \t\r\n\f\v", open + 6);
    return next != std::string_view::npos && text.substr(next).starts_with("</body>");
  };
  EXPECT_TRUE(empty_body(lower)) << html;
  EXPECT_EQ(lower.find("<script"), std::string::npos);
  EXPECT_EQ(lower.find("<style"), std::string::npos);
  EXPECT_EQ(lower.find("style="), std::string::npos);
  std::size_t comments = 0;
  // Going on 4 characters after each hit steps over the "<!--" just counted, so the loop moves
  // forward and counts each opener once.
  for (auto at = lower.find("<!--"); at != std::string::npos; at = lower.find("<!--", at + 4)) {
    ++comments;
  }
  EXPECT_EQ(comments, 1u);
}

TEST_F(ContextTest, DefaultWindowIconIsThe32PixelPng) {
  const trellis::RgbaImage& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 x 32 pixels of 4 bytes each.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Borrowed from the program's constant data, not copied per context.
  EXPECT_EQ(icon.rgba.data(), default_window_icon().rgba.data());

  // icons/32x32.png as ImageMagick decodes it, captured when the test was built.
  const std::string decoded_path = PELMO_ICON32_RGBA;
  if (decoded_path.empty()) GTEST_SKIP() << "ImageMagick's convert was not found at configure time";
  std::ifstream in(decoded_path, std::ios::binary);
  ASSERT_TRUE(in) << decoded_path;
  const std::vector<std::uint8_t> png_pixels{std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>()};
  ASSERT_EQ(png_pixels.size(), 4096u);
  EXPECT_TRUE(std::ranges::equal(icon.rgba, png_pixels))
      << "config/src/default_window_icon.inc is stale: run scripts/make-icons";
  // A picture, not an empty canvas.
  std::size_t opaque = 0;
  // Byte 3 of each RGBA group is the alpha value. Of the 1024 pixels, more than a quarter must be
  // fully opaque.
  for (std::size_t i = 3; i < png_pixels.size(); i += 4) opaque += png_pixels[i] == 255;
  EXPECT_GT(opaque, 256u);
}

TEST_F(ContextTest, PermissionModelIsPresent) {
  const trellis::CommandAuthority& authority = context().command_authority;
  EXPECT_EQ(authority.manifests.size(), 11u);
  EXPECT_EQ(authority.allowed_commands.size(), 112u);
  EXPECT_TRUE(authority.app_manifest_present);
}

// No thread is started here. The body has to empty the slot's store and leave a context whose
// assets still answer the lookup, which shows the store was handed over.
TEST(ContextThread, BodyTakesTheStoreAndLeavesTheContext) {
  ContextThreadSlot slot;
  slot.assets.emplace();
  context_thread_body(slot);
  EXPECT_FALSE(slot.assets.has_value());
  ASSERT_TRUE(slot.context.has_value());
  ASSERT_NE(slot.context->assets, nullptr);
  EXPECT_TRUE(slot.context->assets->compressed("/index.html").has_value());
}

void record_stack_size(void* out) noexcept {
  pthread_attr_t attr;
  std::size_t size = 0;
  // pthread_getattr_np reads the attributes of the running thread, not the requested ones. If it
  // fails, size stays 0 and the caller's lower bound fails.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  *static_cast<std::size_t*>(out) = size;
}

TEST(ContextThread, RunsWithAnEightMebibyteStack) {
  std::size_t size = 0;
  // The result goes to a local variable that is read right after the call, so the call must not
  // return before the thread has ended.
  detail::run_joined_thread(kContextThreadStackBytes, record_stack_size, &size);
  EXPECT_EQ(kContextThreadStackBytes, 8'388'608u);
  // A requested stack size is a minimum and the system may add to it, so the test allows less than
  // 1 MiB on top.
  EXPECT_GE(size, kContextThreadStackBytes);
  EXPECT_LT(size, kContextThreadStackBytes + 1024 * 1024);
}

void never_runs(void*) noexcept {}

// Google Test runs suites whose names end in DeathTest before the others, which keeps the fork
// away from threads that other tests start.
TEST(ContextThreadDeathTest, AbortsWhenTheThreadCannotBeMade) {
  // A stack larger than the address space: the system refuses the thread.
  constexpr std::size_t kImpossibleStack = std::size_t{1} << 62;
  // The statement runs in a child process, so the abort does not end the test program. The pattern
  // is matched against the child's stderr, and ".+" asks for some reason after the colon.
  EXPECT_DEATH(detail::run_joined_thread(kImpossibleStack, never_runs, nullptr),
               "unable to create thread with 8MiB stack: .+");
}

}  // namespace
}  // namespace pelmo
