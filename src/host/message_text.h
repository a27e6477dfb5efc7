// Message texts as the host stores them: lines ended by a carriage return,
// each either plain or packed (a flags byte, packed blanks, run codes and
// letter groups), and the list of lines a text is read into.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telmor {

// A line holds at most 255 characters; longer ones are cut.
constexpr size_t kMaxLineLength = 255;
// The host's own readers hold 400 lines of a text; the door's list grows
// beyond that so that no line of a long text is lost.
constexpr size_t kNominalLineCount = 400;

// The letter groups of the codes 3..31, in code order. Code 13 ("on") and
// code 26 ("^Z") are never used: 13 ends a line. Code 15 is the capital
// pair "CR".
constexpr uint8_t kFirstDigraphCode = 3;
constexpr uint8_t kLastDigraphCode = 31;
extern const std::array<std::string_view, 29> DigraphTable;

// True for the bytes that stand for a letter group in a packed line:
// 3..12, 14..25 and 27..31.
bool IsDigraphCode(uint8_t byte);

// Flag values of a packed line's first byte.
constexpr uint8_t kBlanksPacked = 2;
constexpr uint8_t kGroupsReplaced = 4;
constexpr uint8_t kRunCode = 1;

// The values a packed line's first byte (its flags) may take.
constexpr uint8_t kFirstFlags = 2;
constexpr uint8_t kLastFlags = 6;

// True when a stored line starts with a flags byte.
inline bool StartsWithFlags(std::string_view stored) {
  return !stored.empty() && static_cast<uint8_t>(stored.front()) >= kFirstFlags &&
         static_cast<uint8_t>(stored.front()) <= kLastFlags;
}

// A stored line back in readable form: the flags byte removed, packed blanks
// expanded, run codes expanded (count 0 = 13), letter groups restored, in
// that order; cut at 255 characters at every step.
std::string UnpackLine(std::string_view stored);
// The same as a view: the stored line itself when it is plain and holds no
// run code, else `line`, where it is unpacked with `scratch` for the letter
// groups (both keep their room from line to line). The view lasts while the
// stored bytes and `line` stay as they are. `may_hold_runs` false: the caller
// knows that the stored bytes hold no byte 1.
std::string_view UnpackLineView(std::string_view stored, std::string& line, std::string& scratch,
                                bool may_hold_runs = true);

struct LineList {
  std::vector<std::string> lines;
  size_t Count() const { return lines.size(); }
};

// Adds a copy of the line (cut at 255 characters) at the end of the list.
void AppendLine(LineList& list, std::string_view line);
// Releases every line; the list is empty afterwards.
void FreeLineList(LineList& list);

}  // namespace telmor
