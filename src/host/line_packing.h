// Lines going into a text file: the packed form of a line and the form in
// which the door stores one, packed or not. UnpackLine (message_text.h)
// gives either back.
#pragma once

#include <string>
#include <string_view>

namespace telmor {

// A line (at most 255 characters) in its packed form: letter groups (only
// when the line holds no code byte), run codes, packed blanks and the flags
// byte in front when anything was packed. UnpackLine gives the line back.
std::string PackLine(std::string_view line);

// The form in which a line goes into the text file, packed or not. Bytes
// the reader would take as codes are dealt with so that reading gives the
// nearest faithful text:
//  - byte 1 always starts a run code when read: it is dropped;
//  - a stored line whose first byte is 2..6 reads as a flags byte: when the
//    line holds no byte of 128 or more, a flags byte 2 (blanks packed, none
//    there) goes in front and the line reads back exactly; otherwise the
//    leading bytes in 2..6 are dropped.
// A byte 2 anywhere else reads back as itself and is kept.
std::string StoredLine(std::string_view line, bool pack);

}  // namespace telmor
