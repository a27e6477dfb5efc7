// Door control commands. Fields used: the base header's lowest (91),
// highest (95), message count (83) and join switch (107); each header's
// previous number in posting order (198); the member file through FindMember,
// AddMember, RemoveMember and SetLastRead, each under its lock.
#include "import/door_commands.h"

#include <string>
#include <unordered_set>

#include "host/area_list.h"
#include "host/members.h"
#include "host/message_base.h"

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
    if (me.number != 0) return RemoveMember(base, caller.Name()).status();
  } else if (command == 'R') {
    if (me.number == 0) return {};
    if (subject.size() <= 6) return SetLastRead(base, base.header.highest);
    return apply_number(base, number_at(subject, 7));
  }
  return {};
}

}  // namespace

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
