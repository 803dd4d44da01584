// The pure rules of the update, speech and window commands.

#include <gtest/gtest.h>

#include <string>

#include "commands/speech_rules.h"
#include "commands/update_rules.h"
#include "commands/window_rules.h"

namespace pelmo {
namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------- base64

struct Base64Case {
  std::string name;
  std::string data;
  std::expected<std::string, std::string_view> decoded;
};

class Base64 : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64, DecodesByTheChunkRules) {
  EXPECT_EQ(decode_base64_chunk(GetParam().data), GetParam().decoded);
}

const auto kBad = std::unexpected(kBadBase64);

INSTANTIATE_TEST_SUITE_P(
    Table, Base64,
    testing::Values(Base64Case{"Empty", "", ""}, Base64Case{"Blanks", " \t\r\n", ""},
                    Base64Case{"Padded", "TWFu", "Man"}, Base64Case{"TwoSymbols", "TQ", "M"},
                    Base64Case{"ThreeSymbols", "TWE", "Ma"}, Base64Case{"PaddingEnds", "TQ==", "M"},
                    Base64Case{"LoneSymbol", "T", ""}, Base64Case{"FiveSymbols", "TWFuT", "Man"},
                    Base64Case{"LineBreaks", "TW\r\nFu\nIG\tlz IQ", "Man is!"},
                    Base64Case{"AnythingAfterEquals", "TWFu=!!-_\xff", "Man"},
                    Base64Case{"EqualsFirst", "=TWFu", ""},
                    Base64Case{"EqualsInsideQuad", "TWE=TWFu", "Ma"},
                    Base64Case{"MisalignedBlank", "T WFuTWFu", "ManMan"},
                    Base64Case{"HyphenInsideQuad", "TWFuT-Fu", kBad},
                    Base64Case{"AllSymbols", "+/+/", "\xfb\xff\xbf"},
                    Base64Case{"ZeroBytes", "AAAA", "\0\0\0"s}, Base64Case{"Hyphen", "TW-u", kBad},
                    Base64Case{"Underscore", "TW_u", kBad},
                    Base64Case{"HighByte", "TWFu\xc3\xa9", kBad}, Base64Case{"Nul", "TW\0u"s, kBad},
                    Base64Case{"FormFeed", "TW\fu", kBad},
                    Base64Case{"BadAfterGood", "TWFuTWFu.", kBad}),
    [](const auto& info) { return info.param.name; });

TEST(Base64, DecodesEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // The standard encoding of 0x00..0xff, wrapped at 76 as MIME does.
  const std::string encoded =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\n"
      "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx\n"
      "cnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmq\n"
      "q6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj\n"
      "5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==\n";
  EXPECT_EQ(decode_base64_chunk(encoded), all);
}

// ---------------------------------------------------------------- installer

struct NameCase {
  std::string name;
  std::string filename;
  std::expected<std::string, std::string_view> cleaned;
};

class InstallerName : public testing::TestWithParam<NameCase> {};

TEST_P(InstallerName, IsCleaned) {
  EXPECT_EQ(clean_installer_name(GetParam().filename), GetParam().cleaned);
}

const auto kBadName = std::unexpected(kBadInstallerName);

INSTANTIATE_TEST_SUITE_P(
    Table, InstallerName,
    testing::Values(
        NameCase{"Plain", "pelmo-1.2.3.AppImage", "pelmo-1.2.3.AppImage"},
        NameCase{"DirectoriesSpaceUpperCase", "dl/x\\y/Pelmo Setup.EXE", "PelmoSetup.EXE"},
        NameCase{"TrailingSlash", "dir/", kBadName}, NameCase{"DotsOnly", "...", kBadName},
        NameCase{"Empty", "", kBadName}, NameCase{"LeadingAndTrailingDots", "..a.deb..", "a.deb"},
        NameCase{"ParentDirectory", "../../etc/..", kBadName},
        NameCase{"NonAscii", "\u067E\u0644\u0645\u0648-setup.exe", "-setup.exe"},
        NameCase{"ControlBytes", "a\nb\0c.msi"s, "abc.msi"},
        NameCase{"Exactly128", std::string(124, 'a') + ".exe", std::string(124, 'a') + ".exe"},
        NameCase{"Over128", std::string(125, 'a') + ".exe", kBadName},
        // The limit is on the cleaned name, not the input.
        NameCase{"LongInputShortName", std::string(300, ' ') + "a.deb", "a.deb"}),
    [](const auto& info) { return info.param.name; });

struct KindCase {
  std::string name;
  std::expected<InstallerKind, std::string_view> kind;
};

class Kind : public testing::TestWithParam<KindCase> {};

TEST_P(Kind, FollowsTheEnding) {
  EXPECT_EQ(installer_kind(GetParam().name), GetParam().kind);
}

const auto kUnsupported = std::unexpected(kUnsupportedInstallerKind);

INSTANTIATE_TEST_SUITE_P(
    Table, Kind,
    testing::Values(KindCase{"PelmoSetup.EXE", InstallerKind::kWindowsProgram},
                    KindCase{"a.msi", InstallerKind::kWindowsPackage},
                    KindCase{"a.AppImage", InstallerKind::kAppImage},
                    KindCase{"a.deb", InstallerKind::kDebianPackage},
                    KindCase{"exe", kUnsupported},  // ".exe" after its dot is stripped
                    KindCase{"a.rpm", kUnsupported}, KindCase{"a.deb.txt", kUnsupported},
                    KindCase{"a.appimag", kUnsupported}));

TEST(InstallerName, DotExeLosesItsDotAndItsKind) {
  const auto cleaned = clean_installer_name(".exe");
  ASSERT_EQ(cleaned, "exe");
  EXPECT_EQ(installer_kind(*cleaned), kUnsupported);
}

struct PercentCase {
  std::uint64_t received;
  std::uint64_t total;
  std::int32_t percent;
};

class Percent : public testing::TestWithParam<PercentCase> {};

TEST_P(Percent, RoundsHalvesAwayAndCaps) {
  EXPECT_EQ(progress_percent(GetParam().received, GetParam().total), GetParam().percent)
      << GetParam().received << "/" << GetParam().total;
}

INSTANTIATE_TEST_SUITE_P(Table, Percent,
                         testing::Values(PercentCase{0, 0, -1}, PercentCase{5, 0, -1},
                                         PercentCase{0, 3, 0}, PercentCase{2, 3, 67},
                                         PercentCase{1, 3, 33}, PercentCase{1, 200, 1},
                                         PercentCase{1, 201, 0}, PercentCase{199, 200, 100},
                                         PercentCase{3, 3, 100}, PercentCase{12, 10, 100},
                                         PercentCase{UINT64_MAX, 1, 100},
                                         PercentCase{UINT64_MAX / 2, UINT64_MAX, 50}));

TEST(UpdateProgress, JsonKeepsItsMemberOrder) {
  EXPECT_EQ(update_progress_json(make_update_progress(2, 3)),
            R"({"received":2,"total":3,"percent":67})");
  EXPECT_EQ(update_progress_json(make_update_progress(UINT64_MAX, 0)),
            R"({"received":18446744073709551615,"total":0,"percent":-1})");
}

// ---------------------------------------------------------------- speech

TEST(SpeechText, CutsByScalarValues) {
  const std::string persian = "\u0633";  // two bytes
  std::string text;
  for (int i = 0; i < 500; ++i) text += persian;
  EXPECT_EQ(cut_to_scalar_values(text).size(), 800u);
  EXPECT_EQ(cut_to_scalar_values("  " + std::string(500, 'a')), "  " + std::string(398, 'a'));
  EXPECT_EQ(cut_to_scalar_values("short"), "short");
  EXPECT_EQ(cut_to_scalar_values(std::string(399, 'a') + "\U0001F600" + "b"),
            std::string(399, 'a') + "\U0001F600");
}

TEST(SpeechText, BlankMeansUnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(is_blank_text(""));
  EXPECT_TRUE(is_blank_text(" \n\t\r"));
  EXPECT_TRUE(is_blank_text("\u00A0\u2003\u3000\u2028"));
  EXPECT_FALSE(is_blank_text(" a "));
  // Not White_Space: the zero width space and the byte order mark.
  EXPECT_FALSE(is_blank_text("\u200B"));
  EXPECT_FALSE(is_blank_text("\uFEFF"));
}

struct RateCase {
  std::optional<double> rate;
  std::string argument;
};

class Rate : public testing::TestWithParam<RateCase> {};

TEST_P(Rate, MapsToSpdSayRange) {
  EXPECT_EQ(speech_rate_argument(GetParam().rate), GetParam().argument);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Rate,
    testing::Values(RateCase{std::nullopt, "0"}, RateCase{1.0, "0"}, RateCase{0.5, "-50"},
                    RateCase{2.0, "100"}, RateCase{3.0, "100"}, RateCase{1e300, "100"},
                    RateCase{0.1, "-90"}, RateCase{0.0, "-90"}, RateCase{-1.0, "-90"},
                    RateCase{1.5, "50"},
                    // Exact halves in single precision: away from zero, not to even.
                    RateCase{1.125, "13"}, RateCase{0.875, "-13"}, RateCase{1.005, "0"},
                    RateCase{1.7, "70"}));

TEST(SpeechLang, TakesTheLanguagePart) {
  EXPECT_EQ(speech_lang_argument("fa-IR"), "fa");
  EXPECT_EQ(speech_lang_argument("en_US"), "en");
  EXPECT_EQ(speech_lang_argument("de"), "de");
  EXPECT_EQ(speech_lang_argument(""), "");
  EXPECT_EQ(speech_lang_argument("-x"), "");
  EXPECT_EQ(speech_lang_argument("pt_BR-x"), "pt");
}

TEST(SpeakArguments, EndOptionsBeforeTheText) {
  using V = std::vector<std::string>;
  EXPECT_EQ(speak_arguments("-h", std::nullopt, std::nullopt), (V{"-r", "0", "--", "-h"}));
  EXPECT_EQ(speak_arguments("salam", 3.0, "fa-IR"), (V{"-r", "100", "-l", "fa", "--", "salam"}));
  EXPECT_EQ(speak_arguments(" x ", -1.0, ""), (V{"-r", "-90", "-l", "", "--", " x "}));
}

// ---------------------------------------------------------------- windows

TEST(WindowOpName, SevenExactOps) {
  EXPECT_EQ(parse_window_op("size"), WindowOp::kSize);
  EXPECT_EQ(parse_window_op("close"), WindowOp::kClose);
  EXPECT_EQ(parse_window_op("front"), WindowOp::kFront);
  EXPECT_EQ(parse_window_op("framed"), WindowOp::kFramed);
  EXPECT_EQ(parse_window_op("frameless"), WindowOp::kFrameless);
  EXPECT_EQ(parse_window_op("maximize"), WindowOp::kMaximize);
  EXPECT_EQ(parse_window_op("fullscreen"), WindowOp::kFullscreen);
  for (const std::string op : {"Size", "SIZE", "size ", "", "minimize", "closee"}) {
    EXPECT_EQ(parse_window_op(op), std::unexpected(kUnknownWindowOp)) << op;
  }
  EXPECT_EQ(parse_window_op("close\0"s), std::unexpected(kUnknownWindowOp));
}

struct LabelCase {
  std::optional<std::string> label;
  std::string cleaned;
};

class Label : public testing::TestWithParam<LabelCase> {};

TEST_P(Label, IsCleaned) {
  const auto& label = GetParam().label;
  EXPECT_EQ(clean_window_label(label ? std::optional<std::string_view>(*label) : std::nullopt),
            GetParam().cleaned);
}

std::string every_second_a_space(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n / 2; ++i) out += "a ";
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Label,
    testing::Values(LabelCase{std::nullopt, "pelmo-game"}, LabelCase{"", "pelmo-game"},
                    LabelCase{"!#$ %", "pelmo-game"}, LabelCase{"Game Room #1!", "GameRoom1"},
                    LabelCase{"pelmo-battle-7", "pelmo-battle-7"}, LabelCase{"a_b-C", "a_b-C"},
                    LabelCase{std::string(60, 'x'), std::string(48, 'x')},
                    LabelCase{every_second_a_space(100), std::string(48, 'a')},
                    LabelCase{"\u067E\u0644main", "main"}, LabelCase{"a.b/c*", "abc"}));

TEST(WindowSize, CtlDefaultsAndClamps) {
  EXPECT_EQ(window_ctl_size(std::nullopt, std::nullopt), (LogicalSize{1280, 800}));
  EXPECT_EQ(window_ctl_size(100, 10000), (LogicalSize{320, 4320}));
  EXPECT_EQ(window_ctl_size(5000, 239.5), (LogicalSize{5000, 240}));
  EXPECT_EQ(window_ctl_size(8000, -5), (LogicalSize{7680, 240}));
  EXPECT_EQ(window_ctl_size(320, 4320), (LogicalSize{320, 4320}));
  EXPECT_EQ(window_ctl_size(1000.25, std::nullopt), (LogicalSize{1000.25, 800}));
}

TEST(WindowSize, NewWindowDefaultsAndClamps) {
  EXPECT_EQ(open_window_size(std::nullopt, std::nullopt), (LogicalSize{1280, 800}));
  EXPECT_EQ(open_window_size(300, 5000), (LogicalSize{480, 4320}));
  EXPECT_EQ(open_window_size(10000, 100), (LogicalSize{7680, 360}));
  EXPECT_EQ(open_window_size(640, std::nullopt), (LogicalSize{640, 800}));
}

TEST(WindowTitleDefault, IsThePlatformName) {
  EXPECT_EQ(kDefaultWindowTitle, "\xD9\xBE\xD9\x84\xD9\x85\xD9\x88");
}

}  // namespace
}  // namespace pelmo
