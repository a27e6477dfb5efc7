/*
 * Translates between CP437 and Unicode and picks the character set for a local terminal. On the
 * way out Cp437ToUtf8 sends each byte through Cp437ToUnicode and AppendUtf8; on the way in
 * Utf8Decoder gathers bytes into a code point and hands it to UnicodeToCp437. Both directions use
 * the one table kHigh, so a change there changes both.
 */
#include "platform/charset.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace telmor {
namespace {

// 80h..FFh of code page 437.
constexpr char16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Looks anywhere in the value, so "en_US.UTF-8" matches by its suffix once folded to small
// letters.
bool names_utf8(const char* v) {
  std::string s;
  for (const char* p = v; *p; ++p) s += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) {
  if (byte < 0x7F) return byte;
  if (byte == 0x7F) return 0x2302;
  return kHigh[byte - 0x80];
}

uint8_t UnicodeToCp437(char32_t code) {
  if (code < 0x7F) return static_cast<uint8_t>(code);
  if (code == 0x2302) return 0x7F;
  // A linear search; U+00E9 is at index 2 and gives 82h. U+007F is not in the table and ends as
  // '?', because 7Fh stands for U+2302 here.
  for (int i = 0; i < 128; ++i)
    if (kHigh[i] == code) return static_cast<uint8_t>(0x80 + i);
  return '?';
}

std::string PrintableText(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) ch = '?';
  }
  return out;
}

// The ranges pick the shortest form: U+2502 takes three bytes, E2 94 82. Surrogates and values
// above 10FFFFh are not checked here, so the caller must pass a valid code point.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) AppendUtf8(out, Cp437ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

bool Utf8Decoder::Feed(uint8_t b, uint8_t& out) {
  if (need_ > 0) {
    if ((b & 0xC0) == 0x80) {
      // A continuation byte adds six bits. For C3 A9 the lead leaves 3, then (3 << 6) | 29h = E9h,
      // which goes out as 82h.
      code_ = (code_ << 6) | (b & 0x3F);
      if (--need_ > 0) return false;
      // Overlong forms and surrogates are malformed, not characters.
      bool bad = code_ < min_ || (code_ >= 0xD800 && code_ <= 0xDFFF) || code_ > 0x10FFFF;
      out = bad ? '?' : UnicodeToCp437(code_);
      return true;
    }
    // A sequence cut short is dropped; this byte starts afresh.
    need_ = 0;
    // Recurses once at most, as need_ is now 0. C3 followed by "A" yields just "A".
    return Feed(b, out);
  }
  if (b < 0x80) {
    out = b;
    return true;
  }
  if ((b & 0xE0) == 0xC0) {
    // min_ is the smallest code that needs this length; C0 80 decodes to 0, below 80h, and so
    // becomes '?'.
    need_ = 1, code_ = b & 0x1F, min_ = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    need_ = 2, code_ = b & 0x0F, min_ = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    need_ = 3, code_ = b & 0x07, min_ = 0x10000;
  } else {
    out = '?';  // a stray continuation byte or an invalid lead byte
    return true;
  }
  return false;
}

bool EnvironmentCharsetIsUtf8() {
  if (const char* c = std::getenv("TELMOR_CHARSET"); c && *c) {
    std::string v;
    for (const char* p = c; *p; ++p) v += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    // Compared whole, not searched; a value that is none of the three falls through to the locale
    // variables.
    if (v == "cp437") return false;
    if (v == "utf8" || v == "utf-8") return true;
  }
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    // The first non-empty variable settles it even when it names another codeset: LC_ALL=C gives
    // false although LANG is en_US.UTF-8.
    if (v && *v) return names_utf8(v);
  }
  return false;
}

}  // namespace telmor
