// The window title and the boot language, both read from the locale variables.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/boot_lang.h"
#include "base/unicode_text.h"
#include "base/window_title.h"
#include "weburl/utf8.h"

namespace pelmo {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// The lambda captures the map by copy, so the reader stays valid when the map was a temporary, as
// in the spy test below. A missing name gives nullopt, while a variable set to "" gives an empty
// string; the tables cover both. The transparent comparator in Env lets find take the string_view
// directly.
EnvReader reader_of(const Env& env) {
  return [env](std::string_view name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// A local stand-in for the sign-in library's locale tag test, with its five
// codes, so that the title rule is tested on its own.
bool test_is_persian(std::string_view tag) {
  // Trimming comes before the cut, so that a leading blank does not become part of the language: "
  // fa_IR" yields fa.
  tag = trim_unicode_white_space(tag);
  // Without a separator, find_first_of returns npos and substr takes the whole tag. So pes_IR
  // gives pes, and a bare fa stays fa.
  std::string language(tag.substr(0, tag.find_first_of("-.@_")));
  // Folds ASCII capitals by hand, which keeps the result independent of the process locale: FA
  // becomes fa.
  for (char& c : language) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Whole codes are compared, so a longer language code that merely starts with fa does not match.
  return language == "fa" || language == "fas" || language == "per" || language == "pes" ||
         language == "prs";
}

// Compares code points, because a lost U+200C or U+0650 is hard to see in an editor.
TEST(WindowTitle, PersianTitleKeepsItsCodePoints) {
  const char32_t expected[] = {0x06A9, 0x06CC, 0x0641, 0x200C, 0x067E, 0x0648, 0x0644, 0x0650,
                               0x0020, 0x0631, 0x0645, 0x0632, 0x0627, 0x0631, 0x0632};
  std::vector<char32_t> got;
  for (std::size_t pos = 0; pos < kPersianTitle.size();) {
    const weburl::Utf8Step step = weburl::decode_utf8_at(kPersianTitle, pos);
    // Fatal, so an invalid sequence ends the test before its code point or length is used.
    ASSERT_TRUE(step.valid);
    got.push_back(step.code_point);
    pos += step.length;
  }
  EXPECT_EQ(got, std::vector<char32_t>(std::begin(expected), std::end(expected)));
  // Thirteen code points take two bytes each, U+200C takes three and the space one: 26 + 3 + 1 =
  // 30.
  EXPECT_EQ(kPersianTitle.size(), 30u);
  EXPECT_EQ(kEnglishTitle, "Crypto Wallet");
}

// One table row. The name becomes part of the test's name, so it must be unique and hold only
// ASCII letters, digits or underscores.
struct TitleCase {
  std::string name;
  Env env;
  bool persian;
};

class TitleByLocale : public testing::TestWithParam<TitleCase> {};

// Environment and language test are both passed in, so the locale of the machine running the tests
// has no influence.
TEST_P(TitleByLocale, ChoosesTheLanguage) {
  EXPECT_EQ(window_title_for_locale_with(reader_of(GetParam().env), test_is_persian),
            GetParam().persian ? kPersianTitle : kEnglishTitle);
}

// The locale is the first of LC_ALL, LC_MESSAGES and LANG that is neither blank nor invalid UTF-8.
// If there is none, or it is C, C.UTF-8 or POSIX, the title is English and LANGUAGE does not
// count. Otherwise the first non-blank piece of LANGUAGE decides, and the locale itself does when
// no piece is left. With LANG=en_US.UTF-8, LANGUAGE=":fa" skips the empty piece and gives the
// Persian title.
INSTANTIATE_TEST_SUITE_P(
    Table, TitleByLocale,
    testing::Values(
        TitleCase{"NothingSet", {}, false},
        TitleCase{"LangPersian", {{"LANG", "fa_IR.UTF-8"}}, true},
        TitleCase{"LanguageOverridesLocale", {{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", "en"}}, false},
        TitleCase{"LanguageFirstPiece", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:en"}}, true},
        TitleCase{"OnlyFirstPieceCounts", {{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", "en:fa"}}, false},
        TitleCase{"EmptyPieceSkipped", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", ":fa"}}, true},
        TitleCase{
            "BlankPieceSkipped", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", " \t: fa :en"}}, true},
        TitleCase{"LanguageWithoutLocale", {{"LANGUAGE", "fa"}}, false},
        TitleCase{"LanguageOnlyColons", {{"LANG", "fa_IR"}, {"LANGUAGE", "::"}}, true},
        TitleCase{"LanguageBlank", {{"LANG", "fa_IR"}, {"LANGUAGE", "  "}}, true},
        TitleCase{"LcAllC", {{"LC_ALL", "C"}, {"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", "fa"}}, false},
        TitleCase{"CUtf8", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "fa"}}, false},
        TitleCase{"Posix", {{"LANG", "POSIX"}, {"LANGUAGE", "fa"}}, false},
        TitleCase{"CWithBlanks", {{"LANG", " C "}, {"LANGUAGE", "fa"}}, false},
        TitleCase{"LowerCIsNoCLocale", {{"LANG", "c"}, {"LANGUAGE", "fa"}}, true},
        TitleCase{"PosixUtf8IsNoCLocale", {{"LANG", "POSIX.UTF-8"}, {"LANGUAGE", "fa"}}, true},
        TitleCase{"BlankLcAllSkipped", {{"LC_ALL", "   "}, {"LANG", "fa_IR"}}, true},
        TitleCase{"EmptyLcAllSkipped", {{"LC_ALL", ""}, {"LANG", "fa_IR"}}, true},
        // U+3000 and U+00A0 are White_Space, not just ASCII blanks.
        TitleCase{"UnicodeBlanksSkipped", {{"LC_ALL", "\u3000\u00A0"}, {"LANG", "fa_IR"}}, true},
        TitleCase{"LangWithBlanks", {{"LANG", "  fa_IR.UTF-8 \n"}}, true},
        TitleCase{"LcMessagesBeforeLang", {{"LC_MESSAGES", "en_GB"}, {"LANG", "fa_IR"}}, false},
        TitleCase{"LcAllFirst", {{"LC_ALL", "fa_IR"}, {"LC_MESSAGES", "en_GB"}}, true},
        TitleCase{"Pes", {{"LANG", "pes_IR"}}, true}, TitleCase{"Prs", {{"LANG", "prs_AF"}}, true},
        TitleCase{"Bare", {{"LANG", "fa"}}, true}, TitleCase{"Upper", {{"LANG", "FA_IR"}}, true},
        TitleCase{"German", {{"LANG", "de_DE.UTF-8"}}, false},
        TitleCase{"InvalidLcAllCountsUnset", {{"LC_ALL", "\xff\xfe"}, {"LANG", "fa_IR"}}, true},
        TitleCase{"InvalidLanguageCountsUnset", {{"LANG", "fa_IR"}, {"LANGUAGE", "en\xff"}}, true},
        TitleCase{
            "TitleAndBootLangMayDisagree", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa"}}, true}),
    [](const auto& info) { return info.param.name; });

// Shows that the predicate gets one trimmed tag per call. In the first call the blank piece is
// skipped and de_AT comes from LANGUAGE; in the second, LANG supplies en_US.
TEST(WindowTitle, PassesTheChosenTagToThePredicate) {
  std::vector<std::string> seen;
  const auto spy = [&](std::string_view tag) {
    seen.emplace_back(tag);
    // Refusing each tag matters: if the function went on to later pieces after a refusal, fa would
    // show up in seen.
    return false;
  };
  window_title_for_locale_with(reader_of({{"LANG", " en_US "}, {"LANGUAGE", " : de_AT : fa"}}),
                               spy);
  window_title_for_locale_with(reader_of({{"LANG", " en_US "}}), spy);
  EXPECT_EQ(seen, (std::vector<std::string>{"de_AT", "en_US"}));
}

// An empty lang means that no variable gave a usable language.
struct BootLangCase {
  std::string name;
  Env env;
  std::string lang;
};

class BootLang : public testing::TestWithParam<BootLangCase> {};

// Unlike the title rule, this one ignores LANGUAGE and does not trim. LANG=en_US.UTF-8 with
// LANGUAGE=fa thus gives a Persian title but the boot language en.
TEST_P(BootLang, TakesTheFirstTwoByteLanguage) {
  EXPECT_EQ(boot_lang_with(reader_of(GetParam().env)), GetParam().lang);
}

// LC_ALL, LC_MESSAGES and LANG are tried in that order. Each value is cut at its first separator
// and lower-cased, and is taken if exactly two UTF-8 bytes remain. C.UTF-8 leaves the single byte
// c, so the search moves on to de_DE.UTF-8 and gives de. " fa_IR" leaves three bytes with its
// blank and is passed over.
INSTANTIATE_TEST_SUITE_P(
    Table, BootLang,
    testing::Values(
        BootLangCase{"Lang", {{"LANG", "fa_IR.UTF-8"}}, "fa"},
        BootLangCase{"OneByteSkipped", {{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "de"},
        BootLangCase{"Hyphen", {{"LANG", "pt-BR"}}, "pt"},
        BootLangCase{"Modifier", {{"LANG", "sr@latin"}}, "sr"},
        BootLangCase{"Dot", {{"LANG", "ja.eucJP"}}, "ja"},
        BootLangCase{"Upper", {{"LANG", "EN"}}, "en"},
        BootLangCase{"ThreeLetters", {{"LANG", "fil_PH"}}, ""},
        BootLangCase{"NotTrimmed", {{"LANG", " fa_IR"}}, ""},
        BootLangCase{"Posix", {{"LANG", "POSIX"}}, ""}, BootLangCase{"C", {{"LANG", "C"}}, ""},
        BootLangCase{"Empty", {{"LANG", ""}}, ""}, BootLangCase{"NothingSet", {}, ""},
        BootLangCase{"LanguageIgnored", {{"LANGUAGE", "fa"}}, ""},
        BootLangCase{
            "LcAllFirst", {{"LC_ALL", "fr_FR"}, {"LC_MESSAGES", "it_IT"}, {"LANG", "fa"}}, "fr"},
        BootLangCase{"LcMessagesSecond", {{"LC_MESSAGES", "it_IT"}, {"LANG", "fa"}}, "it"},
        // É lower-cases to é, one two-byte character.
        BootLangCase{"TwoByteCharacter", {{"LANG", "\u00C9_X"}}, "\u00E9"},
        // The full mapping turns İ into i and a combining dot: three bytes.
        BootLangCase{"FullMapping", {{"LANG", "\u0130"}, {"LC_MESSAGES", "\u0130i"}}, ""},
        // The Kelvin sign is three bytes and lower-cases to a plain k.
        BootLangCase{"ShrinksToTwoBytes", {{"LANG", "\u212A\u212A"}}, "kk"},
        BootLangCase{"InvalidSkipped", {{"LC_ALL", "f\xff"}, {"LANG", "nl_NL"}}, "nl"},
        BootLangCase{"SeparatorFirst", {{"LANG", "_fa"}}, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pelmo
