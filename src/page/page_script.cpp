#include "page/page_script.h"

#include <unicode/uchar.h>

#include <cstddef>

#include "weburl/utf8.h"

namespace pelmo::embedded {
extern const char init_script_js[];
extern const std::size_t init_script_js_size;
}  // namespace pelmo::embedded

namespace pelmo {

std::string_view init_script() {
  return {embedded::init_script_js, embedded::init_script_js_size};
}

namespace {

bool needs_code_point_escape(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  if (cp == U' ') return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

void append_code_point_escape(std::string& out, char32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHex[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out.push_back(digits[--n]);
  out.push_back('}');
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string quote_js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const weburl::Utf8Step step = weburl::decode_utf8_at(text, pos);
    const std::size_t next = pos + step.length;
    if (!step.valid) {
      weburl::append_utf8(out, U'\uFFFD');
      pos = next;
      continue;
    }
    switch (step.code_point) {
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        // "\0" before a digit would read as a legacy octal escape (another
        // character, or a syntax error in strict code).
        if (next < text.size() && is_ascii_digit(text[next])) {
          append_code_point_escape(out, 0);
        } else {
          out += "\\0";
        }
        break;
      default:
        if (needs_code_point_escape(step.code_point)) {
          append_code_point_escape(out, step.code_point);
        } else {
          out.append(text.substr(pos, step.length));
        }
    }
    pos = next;
  }
  out.push_back('"');
  return out;
}

std::string page_script_text(std::string_view panel_url,
                             std::optional<std::string_view> boot_lang) {
  const std::string_view script = init_script();
  std::string out;
  out.reserve(script.size() + panel_url.size() + 64);
  out += "window.__PL_PANEL_URL=";
  out += quote_js_string(panel_url);
  if (boot_lang) {
    out += ";\nwindow.__PL_BOOT_LANG=";
    out += quote_js_string(*boot_lang);
  }
  out += ";\n";
  out += script;
  return out;
}

}  // namespace pelmo
