// Code page 437 and UTF-8. Callers' terminals speak CP437 and files keep
// CP437 bytes always; only a local caller on a UTF-8 terminal (and the
// sysop's local screen) sees the bytes translated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telmor {

// The Unicode code point of a CP437 byte. Control bytes 00h..1Fh stay
// controls (they move the cursor on a terminal); 7Fh is the house glyph.
char32_t Cp437ToUnicode(uint8_t byte);
// The CP437 byte of a code point, or '?' when CP437 has no such character.
uint8_t UnicodeToCp437(char32_t code);

// CP437 bytes as UTF-8 text.
std::string Cp437ToUtf8(std::string_view bytes);
void AppendUtf8(std::string& out, char32_t code);

// Text from outside made fit for a screen or a log line: control bytes
// (00h..1Fh and 7Fh, which a caller's terminal may act on) become '?'; every
// other byte stays, so the length is kept.
std::string PrintableText(std::string_view text);

// UTF-8 typed at a keyboard, a byte at a time. Feed returns true when a
// character is complete and puts its CP437 byte in `out`; a malformed
// sequence gives '?'.
class Utf8Decoder {
 public:
  bool Feed(uint8_t byte, uint8_t& out);
  bool Pending() const { return need_ > 0; }
  void Reset() { need_ = 0; code_ = 0; }

 private:
  int need_ = 0;
  char32_t code_ = 0;
  char32_t min_ = 0;
};

// Whether a local caller's terminal wants UTF-8: TELMOR_CHARSET=cp437 or
// utf8 decides; otherwise the first set of LC_ALL, LC_CTYPE and LANG names
// a UTF-8 codeset.
bool EnvironmentCharsetIsUtf8();

}  // namespace telmor
