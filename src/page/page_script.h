// The one initialization script of a shell window: a prelude of window
// assignments, then the fixed init_script (speech bridge and scope guard).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmo {

// init_script.js as embedded at build time, web domain filled in. It ends
// with "})();" and no line break.
std::string_view init_script();

// `text` as one double-quoted JavaScript string literal. Escaped: backslash,
// double quote, \t \r \n \0, and as \u{hex} every Grapheme_Extend code point
// and every code point that is not printable (Cc, Cf, Cs, Co, Cn, Zl, Zp,
// and Zs other than the ASCII space). Ill-formed UTF-8 is written as U+FFFD,
// one per maximal subpart, so the literal is always valid UTF-8.
std::string quote_js_string(std::string_view text);

// With a boot language (even an empty one) the main window's form:
//   window.__PL_PANEL_URL="…";\nwindow.__PL_BOOT_LANG="…";\n<init_script>
// without one, the form of further windows:
//   window.__PL_PANEL_URL="…";\n<init_script>
std::string page_script_text(std::string_view panel_url, std::optional<std::string_view> boot_lang);

}  // namespace pelmo
