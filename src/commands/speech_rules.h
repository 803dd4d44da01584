// The pure rules of the speech commands: what is spoken and how spd-say is
// asked to speak it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo {

inline constexpr std::string_view kNoTtsBackend = "no tts backend";
inline constexpr std::string_view kSpdSay = "spd-say";
inline constexpr std::size_t kMaxSpokenScalarValues = 400;

// The first `max` Unicode scalar values of `text`, never splitting one.
std::string_view cut_to_scalar_values(std::string_view text,
                                      std::size_t max = kMaxSpokenScalarValues);

// True when nothing but Unicode White_Space remains after trimming.
bool is_blank_text(std::string_view text);

// spd-say's -r value: the rate clamped to 0.1..2.0, minus 1, times 100 in
// single precision, rounded halves away from zero: "-90" to "100". No rate
// means 1.0.
std::string speech_rate_argument(std::optional<double> rate);

// spd-say's -l value: `lang` up to its first "-" or "_"; may be empty.
std::string speech_lang_argument(std::string_view lang);

// The arguments after the program name: "-r" R, "-l" L when a language is
// given, "--" so that a text starting with "-" stays text, then the text.
std::vector<std::string> speak_arguments(std::string_view text, std::optional<double> rate,
                                         std::optional<std::string_view> lang);

}  // namespace pelmo
