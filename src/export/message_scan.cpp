/*
 * Picks messages out of one base by following chains of header records and hands each chosen
 * header to take, which does the writing. CallerHasNewMessages loads the caller's member record,
 * whose last-read number the posting scan begins from. Both scans ask a MessageChain for the next
 * header until it gives record 0 and pass over headers that do not qualify. They change nothing in
 * the base themselves; how far they got goes back to the caller in their results.
 */
#include "export/message_scan.h"

#include <algorithm>
#include <string>

#include "export/export_screen.h"
#include "host/members.h"
#include "platform/bytes.h"

namespace telmor {

Result<bool> CallerHasNewMessages(BaseScope& scope, const SubboardEntry& entry,
                                  const UserRecord& caller, const std::string& caller_name) {
  TELMOR_TRY(scope.Failure());
  if (!scope.Opened() || entry.name == kMailArea || !MayReadSubboard(&entry, caller)) return false;
  MessageBase& base = scope.Base();
  TELMOR_ASSIGN(const bool member, FindCurrentMember(base, caller_name));
  return member && base.header.highest > base.CurrentMember.record.LastRead();
}
namespace {

bool printable_start(const std::string& field) {
  if (field.empty()) return false;
  const auto c = static_cast<unsigned char>(field[0]);
  return c >= 0x20 && c <= 0x7E;
}

// A header whose from, to and subject start with a printable character and
// that is not a free record.
bool sound_header(const MessageHeader& h) {
  return printable_start(h.from) && printable_start(h.to) && printable_start(h.subject) &&
         h.status != kFreeRecordMark;
}

}  // namespace

// Each slot's chain runs from high numbers to low, so the last key still above number is that
// slot's best, and the lowest of these over all slots wins. With number 100 and chains 130, 108,
// 95 and 121, 104, the slots offer 108 and 104, and 104 is returned with its record in record.
Result<int32_t> FirstNumberAbove(MessageBase& base, int32_t number, int32_t& record) {
  SharedFile& headers = base.header_file;
  TELMOR_ASSIGN(const int32_t records, RecordCount(headers));
  int32_t best = 0;
  record = 0;
  MessageHeader h;
  for (int32_t slot = 0; slot < kIndexSlots; ++slot) {
    TELMOR_ASSIGN(int32_t rec, ReadIndexEntry(base, HeaderIndex::kNumber, slot));
    int32_t previous_key = 0;
    bool first = true;
    for (int32_t steps = 0; rec > 0 && rec <= records && steps < records; ++steps) {
      TELMOR_TRY(ReadHeaderRecord(base, rec, h));
      if (h.number <= number) break;
      if (!first && h.number >= previous_key) break;  // the chain must descend
      if (best == 0 || h.number < best) {
        best = h.number;
        record = rec;
      }
      first = false;
      previous_key = h.number;
      rec = h.number_chain_next;
    }
  }
  return best;
}

Result<ScanResult> ScanNewMessages(BaseReader& reader, const SystemConfig& config, const SubboardScan& scan,
                                   const UserRecord& caller, const TakeMessage& take) {
  MessageBase& base = reader.Base();
  ScanResult r;
  const BaseHeader& bh = base.header;
  MessageHeader h;
  int32_t start = 0, hint = 0;
  if (scan.last_read < bh.lowest) {
    start = bh.lowest;
  } else {
    TELMOR_ASSIGN(const int32_t found, reader.FindHeader(h, HeaderIndex::kNumber, scan.last_read, 0));
    if (found != 0) {
      start = h.next_number;
      hint = h.next_hint;
    } else {
      // The last-read message is gone: go on from the first one above it.
      TELMOR_ASSIGN(start, FirstNumberAbove(base, scan.last_read, hint));
    }
  }
  int32_t remembered = scan.last_read;
  r.last_message = scan.last_read;
  MessageChain chain(base, ChainLink::kPosting, start, hint, &reader);
  for (;;) {
    ShowSpinner('|');
    TELMOR_ASSIGN(const int32_t rec, chain.Next(h));
    if (rec == 0) break;
    // Keeps the number before this one, for the case that this message does not fit. With pointer
    // 10, a limit of 2 and messages 11 to 14, of which 13 is the caller's own and passed over, 14
    // stops the scan and the pointer becomes 13.
    const int32_t before = remembered;
    remembered = h.number;
    r.last_message = h.number;
    if (ScanCarrierLost(config)) break;
    if (!sound_header(h) || (!scan.own_messages && IsFromCaller(config, h, caller))) continue;
    // A room of 0 or less takes nothing and stops at the first wanted message.
    if (r.taken >= scan.per_subboard || r.taken >= scan.room) {
      r.limit_reached = true;
      r.last_message = before;
      break;
    }
    ++r.taken;
    ShowSpinner('/');
    TELMOR_TRY(take(h));
  }
  return r;
}

Result<int32_t> ScanMail(BaseReader& reader, int32_t first_mail, const TakeMessage& take,
                         int32_t& highest, bool spinner) {
  int32_t taken = 0;
  MessageChain chain(reader.Base(), ChainLink::kMail, first_mail, 0, &reader);
  MessageHeader h;
  for (;;) {
    if (spinner) ShowSpinner('|');
    TELMOR_ASSIGN(const int32_t rec, chain.Next(h));
    if (rec == 0) break;
    if (h.read_count != 0) continue;
    if (spinner) ShowSpinner('/');
    TELMOR_TRY(take(h));
    // The chain's order is not relied on: letters 50 and then 47 leave 50.
    highest = std::max(highest, h.number);
    ++taken;
  }
  return taken;
}

}  // namespace telmor
