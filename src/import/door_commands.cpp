// Door control commands. Fields used: the base header's lowest (91),
// highest (95), message count (83) and join switch (107); each header's
// previous number in posting order (198); the member file through FindMember,
// AddMember, RemoveMember and SetLastRead, each under its lock.
#include "import/door_commands.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "host/area_list.h"
#include "host/members.h"
#include "host/message_base.h"
#include "platform/dos_file.h"

namespace telmor {
namespace {

enum class NumberForm { kNone, kCountBack, kFromNumber };

struct CommandNumber {
  NumberForm form = NumberForm::kNone;
  int32_t value = 0;
};

// Decimal text with blanks around it ignored; anything else reads as 0.
int32_t decimal(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.empty()) return 0;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(v);
}

// The number whose form is decided by the character at `position` (from 1).
CommandNumber number_at(std::string_view subject, size_t position) {
  if (subject.size() < position) return {};
  const char c = subject[position - 1];
  if (c == '-') return {NumberForm::kCountBack, decimal(subject.substr(position))};
  if (c >= '0' && c <= '9') return {NumberForm::kFromNumber, decimal(subject.substr(position - 1))};
  return {};
}

Result<int32_t> find_number(MessageBase& base, int32_t number, MessageHeader& h) {
  return FindLiveHeader(base, HeaderIndex::kNumber, number, h);
}

// The newest n messages become new: the pointer goes to the message n steps
// back from the highest along the posting order.
Status count_back(MessageBase& base, int32_t n) {
  const BaseHeader& bh = base.header;
  if (n <= 0 || n >= bh.message_count) return {};
  MessageHeader h;
  TELMOR_ASSIGN(const int32_t highest, find_number(base, bh.highest, h));
  if (highest == 0) return {};
  std::unordered_set<int32_t> seen;
  for (int32_t i = 0; i < n; ++i) {
    TELMOR_ASSIGN(const int32_t rec, find_number(base, h.prev_number, h));
    if (rec == 0 || !seen.insert(rec).second) return {};
  }
  return SetLastRead(base, h.number);
}

// The pointer goes one above the first existing message numbered n or more.
// The base is walked back from its highest message along the posting order
// (ascending numbers), which finds that message without probing every
// number of a gap and ends where the chain ends or loops.
Status from_number(MessageBase& base, int32_t n) {
  const BaseHeader& bh = base.header;
  if (n <= bh.lowest || n > bh.highest) return {};
  TELMOR_ASSIGN(const int32_t records, RecordCount(base.header_file));
  std::unordered_set<int32_t> seen;
  MessageHeader h;
  int32_t found = 0;
  for (int32_t number = bh.highest, steps = 0; number >= n && steps < records; ++steps) {
    TELMOR_ASSIGN(const int32_t rec, find_number(base, number, h));
    if (rec == 0 || !seen.insert(rec).second) break;
    found = number;
    if (h.prev_number >= number) break;  // posting order ascends; anything else is damage
    number = h.prev_number;
  }
  if (found != 0 && found < INT32_MAX) return SetLastRead(base, found + 1);
  return {};
}

Status apply_number(MessageBase& base, const CommandNumber& number) {
  if (number.form == NumberForm::kCountBack) return count_back(base, number.value);
  if (number.form == NumberForm::kFromNumber) return from_number(base, number.value);
  return {};
}

bool may_join(MessageBase& base, const SubboardEntry& entry, const UserRecord& caller) {
  if (caller.MessageLevel() >= kOverrideLevel) return true;
  if (!entry.moderator.empty() && caller.Name() == entry.moderator) return true;
  return caller.MessageLevel() >= entry.access_level &&
         (entry.read_attributes & ~caller.AttributeFlags()) == 0 &&
         base.header.join != 0;
}

Status run(MessageBase& base, AreaList& list, char command, std::string_view subject,
           const std::string& board, const UserRecord& caller) {
  TELMOR_TRY(FindCurrentMember(base, caller.Name()));
  CurrentMemberRecord& me = base.CurrentMember;
  if (command == 'A') {
    const SubboardEntry* entry = FindSubboardEntry(list, board);
    if (entry == nullptr || entry->name != board || !may_join(base, *entry, caller)) return {};
    if (me.number != 0) return {};  // already a member: his pointer stays
    TELMOR_ASSIGN(me.number, AddMember(base, caller, me.record));
    if (me.number == 0) return {};
    if (subject.size() > 4) return apply_number(base, number_at(subject, 5));
  } else if (command == 'D') {
    // His member record in the mail area is his mailbox: dropping it would
    // lose the way to every letter waiting for him.
    if (board == "MAIL") return {};
    if (me.number != 0) return RemoveMember(base, caller.Name()).status();
  } else if (command == 'R') {
    if (me.number == 0) return {};
    if (subject.size() <= 6) return SetLastRead(base, base.header.highest);
    return apply_number(base, number_at(subject, 7));
  }
  return {};
}

constexpr size_t kToDoorReadLimit = 64 * 1024;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// The next blank-separated word of `s`, taken off its front.
std::string_view next_word(std::string_view& s) {
  s = trim(s);
  size_t end = 0;
  while (end < s.size() && s[end] != ' ' && s[end] != '\t') ++end;
  std::string_view word = s.substr(0, end);
  s.remove_prefix(end);
  return word;
}

bool is_area_keyword(std::string_view w) {
  if (w.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if ((w[i] & ~0x20) != "AREA"[i]) return false;
  return true;
}

}  // namespace

std::vector<AreaChange> ParseToDoorText(std::string_view text) {
  std::vector<AreaChange> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!is_area_keyword(next_word(line))) continue;
    const std::string_view number = next_word(line);
    const std::string_view flag = next_word(line);
    if (number.empty() || flag.empty() || number.size() > 9) continue;
    if (number.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const int32_t conference = decimal(number);
    const char f = flag.front();
    if (f == 'a' || f == 'p' || f == 'g') out.push_back({conference, 'A'});
    else if (f == 'D') out.push_back({conference, 'D'});
  }
  return out;
}

Status ApplyToDoorFile(const SystemConfig& config, const std::string& path,
                       const UserRecord& caller) {
  DosFile f;
  if (f.Open(path, OpenMode::kReadOnly) != kDosOk) return {};
  int error = 0;
  const int64_t size = f.Size(&error);
  if (error != 0 || size <= 0) return {};
  std::string text(static_cast<size_t>(std::min<int64_t>(size, kToDoorReadLimit)), '\0');
  if (f.ReadAt(0, text.data(), text.size()) != kDosOk) return {};
  f.Close();
  AreaList list;
  TELMOR_TRY(LoadSubboardList(list, config));
  for (const AreaChange& c : ParseToDoorText(text))
    TELMOR_TRY(ExecuteDoorCommand(config, list, c.conference, c.command == 'A' ? "ADD" : "DROP", caller));
  return {};
}

Status ExecuteDoorCommand(const SystemConfig& config, AreaList& list, int32_t conference,
                          std::string_view subject, const UserRecord& caller) {
  while (!subject.empty() && subject.back() == ' ') subject.remove_suffix(1);
  if (subject.empty()) return {};
  const char command = subject.front();
  if (command != 'A' && command != 'D' && command != 'R') return {};
  std::string board;
  for (const SubboardEntry& e : list.subboards) {
    if (e.record_number == conference) {
      board = e.name;
      break;
    }
  }
  if (board.empty()) return {};
  BaseScope scope(config, list, board, kAllBaseFiles);
  TELMOR_TRY(scope.Failure());
  if (scope.Opened()) return run(scope.Base(), list, command, subject, board, caller);
  return {};
}

}  // namespace telmor
