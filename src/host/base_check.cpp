// The base check. Every record is read through the decoders of its own
// layout: shared_layout.h (file header, free marks), message_records.h
// (base header, message headers, text blocks), tree_index.h (tree header
// and links) and members.h (member records).
#include "host/base_check.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "host/members.h"
#include "host/message_base.h"
#include "host/tree_index.h"
#include "platform/bytes.h"
#include "platform/dos_file.h"

namespace telmor {
namespace {

constexpr uint8_t kFree = kFreeRecordMark;
// A member record must reach the end of its last-mail field.
constexpr uint16_t kLeastMemberSize = member::kLastMail + 4;

// A shared record file read whole into memory.
struct Image {
  std::string name;
  uint16_t record_size = 0;
  int32_t data_start = 0;
  int32_t first_free = 0;
  int32_t records = 0;
  Bytes head;  // everything before the data start
  Bytes data;  // the records

  // Record numbers start at 1. Chains use 0 as their end, so 0 is never a record.
  bool has(int32_t n) const { return n >= 1 && n <= records; }
  std::span<const uint8_t> rec(int32_t n) const {
    // Valid only when has(n) is true, as nothing is checked here. Record 3 of 100-byte records
    // starts at byte 200 of data.
    return std::span<const uint8_t>(data).subspan(static_cast<size_t>(n - 1) * record_size,
                                                  record_size);
  }
  uint8_t status(int32_t n) const { return DecodeFreeMark(rec(n)).status; }
};

// Gathers findings instead of stopping at the first. Faults are contradictions in the files; leaks
// are records that nothing uses and that are not free for reuse either.
struct Checker {
  BaseReport out;
  void bad(const std::string& line) { out.faults.push_back(line); }
  void leak(const std::string& line) { out.leaks.push_back(line); }

  // Reads a whole file into im, or adds one fault and returns false, in which case im may be half
  // filled and must not be used.
  bool load(const std::string& path, const std::string& name, uint16_t least_size, Image& im) {
    im.name = name;
    DosFile f;
    // A file that is not there and one that is no regular file (a pipe, a
    // device) are the same fault.
    if (f.Open(path, OpenMode::kReadOnly) != kDosOk) {
      bad(name + ": cannot open " + path);
      return false;
    }
    const int64_t size = f.Size();
    Bytes h(kSharedHeaderSize, 0);
    if (size < static_cast<int64_t>(kSharedHeaderSize) || f.ReadAt(0, h.data(), h.size()) != kDosOk) {
      bad(name + ": shorter than its header");
      return false;
    }
    const SharedFileHeader header = DecodeSharedHeader(h);
    im.record_size = header.record_size;
    im.data_start = header.data_start;
    im.first_free = header.first_free;
    // This must come before the division below and before any record is decoded: least_size makes
    // each record long enough for the fields its decoder reads.
    if (im.record_size < least_size || !HeaderIsSound(header, size)) {
      bad(name + ": damaged header (record size " + std::to_string(im.record_size) +
          ", data start " + std::to_string(im.data_start) + ")");
      return false;
    }
    // The division rounds down, so an incomplete record at the end is not counted: 1000 bytes with
    // data from 200 and records of 300 give 2.
    im.records = static_cast<int32_t>((size - im.data_start) / im.record_size);
    im.head.resize(static_cast<size_t>(im.data_start));
    im.data.resize(static_cast<size_t>(im.records) * im.record_size);
    // A file without records is legitimate, so the second read is skipped when there is nothing to
    // fetch.
    if (f.ReadAt(0, im.head.data(), im.head.size()) != kDosOk ||
        (!im.data.empty() && f.ReadAt(im.data_start, im.data.data(), im.data.size()) != kDosOk)) {
      bad(name + ": cannot be read");
      return false;
    }
    return true;
  }

  // The free chain: inside the file, every record marked, no loop.
  std::unordered_set<int32_t> free_chain(const Image& im) {
    // Follows the chain from first_free and returns the records met, up to the first fault if
    // there is one. With first_free 4, 4 leading to 7 and 7 to 0, the result is {4, 7}. After a
    // break, free records further along are missing from the set, so callers report them as leaks
    // as well.
    std::unordered_set<int32_t> chain;
    for (int32_t n = im.first_free; n != 0;) {
      if (!im.has(n)) {
        bad(im.name + ": free chain leads to record " + std::to_string(n) + " outside the file");
        break;
      }
      // Inserted before the mark is tested, so a record in use that the chain leads to is still in
      // the returned set. The check of tree members against the free chain relies on this.
      if (!chain.insert(n).second) {
        bad(im.name + ": free chain loops at record " + std::to_string(n));
        break;
      }
      if (im.status(n) != kFree) {
        bad(im.name + ": record " + std::to_string(n) + " is on the free chain but not marked free");
        break;
      }
      n = DecodeFreeMark(im.rec(n)).next;
    }
    return chain;
  }
};

std::string num(int32_t v) { return std::to_string(v); }

// The upper-case name wins when both exist. When neither does, it is returned anyway, so that the
// later open fails and the fault names a path.
std::string with_extension(const std::string& stem, const char* upper, const char* lower) {
  const std::string a = stem + upper;
  if (RegularFileExists(a)) return a;
  const std::string b = stem + lower;
  return RegularFileExists(b) ? b : a;
}

}  // namespace

BaseFiles BaseFilesFor(const std::string& path) {
  std::string stem = path;
  // Only a header extension is cut off, in either case; any other ending stays part of the stem.
  // The case is folded in a copy, so the stem keeps its own spelling. "GENERAL.hdr" and "GENERAL"
  // both lead to stem "GENERAL".
  if (stem.size() > 4) {
    std::string ext = stem.substr(stem.size() - 4);
    for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (ext == ".HDR") stem.resize(stem.size() - 4);
  }
  return {with_extension(stem, ".HDR", ".hdr"), with_extension(stem, ".MSG", ".msg"),
          with_extension(stem, ".MBR", ".mbr")};
}

// The stages build on each other: index chains decide which headers are tied in, tied headers give
// the map from message number to record, and posting order, mail links and member mail are
// resolved through that map. Texts and free chains are checked in between. A header or text file
// that cannot be loaded ends the check, since the rest needs both.
BaseReport CheckBase(const BaseFiles& files) {
  Checker c;
  Image hdr, msg, mbr;
  if (!c.load(files.header, "headers", kMessageHeaderSize, hdr) ||
      !c.load(files.text, "texts", kTextBlockSize, msg))
    return c.out;
  // The index slots are read from the bytes before the data start, so a head shorter than this
  // would not hold them all.
  if (hdr.data_start < kHeaderDataStart) {
    c.bad("headers: data start " + num(hdr.data_start) + " lies over the indexes");
    return c.out;
  }
  const BaseHeader base = DecodeBaseHeader(std::span<const uint8_t>(hdr.head).subspan(
      kBaseHeaderOffset, kBaseHeaderSize));

  // One element more than there are records, so that a record number is used directly as index;
  // element 0 stays unused. Free records keep a default header.
  std::vector<MessageHeader> h(static_cast<size_t>(hdr.records) + 1);
  for (int32_t r = 1; r <= hdr.records; ++r) {
    if (hdr.status(r) != kFree) h[r] = DecodeMessageHeader(hdr.rec(r));
  }
  // The range test comes first because status reads the record.
  auto is_live = [&](int32_t r) { return hdr.has(r) && hdr.status(r) != kFree; };

  // Both indexes: each live header in exactly one chain, the chain of its slot.
  std::vector<int> chains_of[2] = {std::vector<int>(static_cast<size_t>(hdr.records) + 1, 0),
                              std::vector<int>(static_cast<size_t>(hdr.records) + 1, 0)};
  for (HeaderIndex index : {HeaderIndex::kNumber, HeaderIndex::kIdentity}) {
    const bool by_num = index == HeaderIndex::kNumber;
    const std::string what = by_num ? "number index" : "identity index";
    std::vector<int>& in_chains = chains_of[by_num ? 0 : 1];
    for (int32_t slot = 0; slot < kIndexSlots; ++slot) {
      // Each slot heads a chain of record numbers, continued through the header's own link for
      // this index and ended by 0.
      int32_t r = IndexSlotHead(hdr.head, index, slot);
      std::unordered_set<int32_t> chain;
      bool first = true;
      int32_t previous = 0;
      for (; r != 0; first = false) {
        const std::string where = what + " slot " + num(slot) + ": ";
        if (!is_live(r)) {
          c.bad(where + "link to record " + num(r) + (hdr.has(r) ? ", a free record" : " outside the file"));
          break;
        }
        // The set is new for each slot, so it catches a loop within one chain. A record sitting in
        // the chains of two slots passes here and shows up as a count of 2 below.
        if (!chain.insert(r).second) {
          c.bad(where + "chain loops at record " + num(r));
          break;
        }
        ++in_chains[r];
        const int32_t key = by_num ? h[r].number : h[r].id;
        // The walk goes on after a wrong slot or a wrong order: the link itself is still usable,
        // and further faults in the chain are worth reporting.
        if (IndexSlot(key) != slot) c.bad(where + "header " + num(r) + " with key " + num(key) + " is in the wrong chain");
        // Keys must fall strictly, so equal neighbours are a fault too: 40, 25, 25 is reported at
        // the second 25. The first header has nothing to be compared with.
        if (!first && key >= previous)
          c.bad(where + "chain does not descend at header " + num(r) + " (key " + num(key) + ")");
        previous = key;
        r = by_num ? h[r].number_chain_next : h[r].identity_chain_next;
      }
    }
  }
  // A header record in no chain of either index that no position hint
  // names either is one nothing reaches: a record taken and never tied in.
  // It is space lost, not damage; everything after this leaves it out.
  std::unordered_set<int32_t> hinted;
  // Only headers found in a chain contribute hints. Otherwise lost records could keep each other,
  // or themselves, from being seen as lost. Hints of 0 also enter the set but match no record.
  for (int32_t r = 1; r <= hdr.records; ++r) {
    if (is_live(r) && (chains_of[0][r] != 0 || chains_of[1][r] != 0)) {
      hinted.insert(h[r].next_hint);
      hinted.insert(h[r].mail_next_hint);
    }
  }
  std::vector<bool> tied(static_cast<size_t>(hdr.records) + 1, false);
  for (int32_t r = 1; r <= hdr.records; ++r) {
    if (!is_live(r)) continue;
    // A record in no chain but named by a hint is not a leak: it stays tied, and the loop below
    // reports it as being in 0 chains of both indexes.
    if (chains_of[0][r] == 0 && chains_of[1][r] == 0 && !hinted.count(r)) {
      c.leak("headers: record " + num(r) + " is in use but nothing refers to it");
      continue;
    }
    tied[r] = true;
    for (int i = 0; i < 2; ++i) {
      // Exactly one chain per index is right; 0 means lookups by that key miss the header, and 2
      // or more means chains have run together.
      if (chains_of[i][r] != 1)
        c.bad("header " + num(r) + " (message " + num(h[r].number) + ") is in " + num(chains_of[i][r]) +
              " chains of the " + (i == 0 ? "number index" : "identity index"));
    }
  }
  auto is_tied = [&](int32_t r) { return hdr.has(r) && tied[r]; };

  std::map<int32_t, int32_t> by_number;  // MessageNumber -> record
  int32_t live = 0;
  for (int32_t r = 1; r <= hdr.records; ++r) {
    if (!is_tied(r)) continue;
    ++live;
    // emplace keeps the first entry, so of two records with one number the lower record stands for
    // it in all later lookups. Both still count in live, which then also exceeds what the posting
    // walk can reach.
    auto [it, fresh] = by_number.emplace(h[r].number, r);
    if (!fresh)
      c.bad("headers " + num(it->second) + " and " + num(r) + " both hold message " +
            num(h[r].number));
  }

  // Returns 0 for a number no tied header holds, which cannot be mistaken for a record.
  auto record_of = [&](int32_t number) {
    auto it = by_number.find(number);
    return it == by_number.end() ? 0 : it->second;
  };

  // Posting order, from the lowest up.
  {
    int32_t walked = 0, previous = 0, previous_rec = 0;
    std::unordered_set<int32_t> chain;
    // Posting links are message numbers, not record numbers, so each step goes through record_of.
    // The walk starts at the base header's lowest and ends at a next number of 0.
    for (int32_t number = base.lowest; number != 0;) {
      const int32_t r = record_of(number);
      if (r == 0) {
        c.bad("posting order: message " + num(number) + " after " + num(previous) + " is missing");
        break;
      }
      if (!chain.insert(r).second) {
        c.bad("posting order loops at message " + num(number));
        break;
      }
      // previous is 0 at the start, so the lowest message must name 0 as the one before it.
      if (h[r].prev_number != previous)
        c.bad("posting order: message " + num(number) + " names " + num(h[r].prev_number) +
              " as its previous, not " + num(previous));
      if (previous != 0 && number <= previous)
        c.bad("posting order: message " + num(number) + " follows " + num(previous));
      // Unlike the link, the hint is a record number. 0 means no hint and passes; any other value
      // must be the record the link led to. If message 12 is followed by message 15 in record 8,
      // its hint may be 0 or 8.
      if (previous_rec != 0 && h[previous_rec].next_hint != 0 && h[previous_rec].next_hint != r)
        c.bad("message " + num(previous) + ": hint to its next names record " +
              num(h[previous_rec].next_hint) + ", not " + num(r));
      ++walked;
      previous = number;
      previous_rec = r;
      number = h[r].next_number;
    }
    // previous now holds the last message reached. A walk broken off above therefore usually adds
    // this fault and the next one to its own. In an empty base the highest must be 0.
    if (previous != base.highest)
      c.bad("posting order ends at " + num(previous) + ", the base header's highest is " + num(base.highest));
    // Three counts must agree: messages walked, the base header's count and the tied headers in
    // the file. The third exposes messages that are indexed but left out of the posting order.
    if (walked != base.message_count || walked != live)
      c.bad("posting order holds " + num(walked) + " messages, the base header counts " +
            num(base.message_count) + ", the file holds " + num(live));
    if ((base.lowest == 0) != (base.message_count == 0))
      c.bad("lowest " + num(base.lowest) + " with a count of " + num(base.message_count));
    // A last number above the highest is accepted: 120 with a highest of 117 passes, 115 does not.
    if (base.last_number < base.highest)
      c.bad("last number given " + num(base.last_number) + " is below the highest " + num(base.highest));
  }

  // Mail links and their hints, both ways.
  for (int32_t r = 1; r <= hdr.records; ++r) {
    if (!is_tied(r)) continue;
    const MessageHeader& m = h[r];
    // Mail links are message numbers and must agree in both directions. If message 20 names 31 as
    // its next mail, 31 must name 20 as its previous. Checking from both ends finds a link that
    // only one side holds.
    if (m.mail_next != 0) {
      const int32_t t = record_of(m.mail_next);
      if (t == 0) c.bad("message " + num(m.number) + ": next mail " + num(m.mail_next) + " is missing");
      else if (h[t].mail_prev != m.number)
        c.bad("message " + num(m.mail_next) + " names " + num(h[t].mail_prev) +
              " as its previous mail, not " + num(m.number));
      if (t != 0 && m.mail_next_hint != 0 && m.mail_next_hint != t)
        c.bad("message " + num(m.number) + ": hint to its next mail names record " +
              num(m.mail_next_hint) + ", not " + num(t));
    }
    if (m.mail_prev != 0) {
      const int32_t p = record_of(m.mail_prev);
      if (p == 0) c.bad("message " + num(m.number) + ": previous mail " + num(m.mail_prev) + " is missing");
      else if (h[p].mail_next != m.number)
        c.bad("message " + num(m.mail_prev) + " names " + num(h[p].mail_next) +
              " as its next mail, not " + num(m.number));
    }
  }

  // Texts and both free chains.
  std::vector<int32_t> owner(static_cast<size_t>(msg.records) + 1, 0);
  // Only texts of tied headers claim blocks. Blocks used by a leaked header find no owner and are
  // reported as leaks further down.
  for (int32_t r = 1; r <= hdr.records; ++r) {
    if (!is_tied(r)) continue;
    std::unordered_set<int32_t> chain;
    for (int32_t b = h[r].first_block; b != 0;) {
      const std::string who = "text of message " + num(h[r].number) + ": ";
      if (!msg.has(b)) {
        c.bad(who + "block " + num(b) + " lies outside the file");
        break;
      }
      if (!chain.insert(b).second) {
        c.bad(who + "chain loops at block " + num(b));
        break;
      }
      // In the text file the status byte serves as a use count, and a block in a text must have 1.
      // The walk continues, since the link to the next block can still be followed.
      if (msg.status(b) != 1) c.bad(who + "block " + num(b) + " has use count " + num(msg.status(b)));
      // The block stays with its first owner, and the walk stops because everything after a shared
      // block is shared as well.
      if (owner[b] != 0) {
        c.bad(who + "block " + num(b) + " also belongs to message " + num(h[owner[b]].number));
        break;
      }
      owner[b] = r;
      b = DecodeTextBlock(msg.rec(b)).next;
    }
  }
  // Must follow the walk over all texts, since an owner of 0 means unused only once every text has
  // claimed its blocks.
  const auto free_texts = c.free_chain(msg);
  for (int32_t b = 1; b <= msg.records; ++b) {
    if (owner[b] == 0 && !free_texts.count(b))
      c.leak("texts: block " + num(b) + " is neither in a text nor on the free chain");
  }
  const auto free_headers = c.free_chain(hdr);
  for (int32_t r = 1; r <= hdr.records; ++r) {
    if (!is_live(r) && !free_headers.count(r))
      c.leak("headers: record " + num(r) + " is marked free but not on the free chain");
  }

  // The member tree and each member's mail chain. A base has its member
  // file as it has the other two: one that is not there is a fault.
  if (files.member.empty()) return c.out;
  if (!c.load(files.member, "members", kLeastMemberSize, mbr)) return c.out;
  const auto free_members = c.free_chain(mbr);
  // A member file may end its header before the tree header: what is
  // missing reads as 0.
  const std::span<const uint8_t> member_head(mbr.head);
  // The offset is cut to the size of the head because a subspan that starts beyond the end is
  // undefined; a short head yields an empty span instead.
  const TreeHeader tree =
      DecodeTreeHeader(member_head.subspan(std::min(member_head.size(), kTreeHeaderOffset)));
  const int32_t root = tree.root;
  const int32_t tree_count = tree.count;
  std::vector<int32_t> in_order;
  {
    std::vector<int32_t> stack;
    std::unordered_set<int32_t> seen;
    int32_t n = root;
    bool damaged = false;
    // Visits the tree in order without recursion: go left while stacking, take the top, then go
    // right. Root 2 with left 1 and right 3 gives 1, 2, 3. A bad link ends the whole walk, and
    // in_order keeps what was taken before it.
    while ((n != 0 || !stack.empty()) && !damaged) {
      while (n != 0) {
        // The order of the tests matters: has guards the read of the status, and only a record in
        // use is entered in seen. The set also stops a tree whose links lead back up, which would
        // otherwise never end.
        if (!mbr.has(n) || mbr.status(n) == kFree || !seen.insert(n).second) {
          c.bad("member tree: link to record " + num(n) +
                (!mbr.has(n) ? " outside the file" : mbr.status(n) == kFree ? ", a free record" : ", seen before"));
          damaged = true;
          break;
        }
        stack.push_back(n);
        n = DecodeNodeLinks(mbr.rec(n)).left;
      }
      if (damaged) break;
      n = stack.back();
      stack.pop_back();
      in_order.push_back(n);
      n = DecodeNodeLinks(mbr.rec(n)).right;
    }
  }
  auto member_at = [&](int32_t n) { return MemberFromBytes(mbr.rec(n)); };
  for (size_t i = 1; i < in_order.size(); ++i) {
    if (CompareNames(mbr.rec(in_order[i - 1]).data(), mbr.rec(in_order[i]).data()) != 0)
      c.bad("member tree: " + member_at(in_order[i]).Name() + " does not sort after " +
            member_at(in_order[i - 1]).Name());
  }
  // After a damaged link in_order is short, so this fault normally comes along with the one above.
  if (static_cast<int32_t>(in_order.size()) != tree_count)
    c.bad("member tree holds " + num(static_cast<int32_t>(in_order.size())) +
          " members, its header counts " + num(tree_count));
  // Only members the tree walk reached have their mail checked.
  for (int32_t n : in_order) {
    if (free_members.count(n)) c.bad("member record " + num(n) + " is in the tree and on the free chain");
    const MemberRecord m = member_at(n);
    const std::string name = m.Name();
    const int32_t first = m.FirstMail();
    const int32_t last = m.LastMail();
    const std::string who = "mail of " + name + ": ";
    // A member has both ends of a mail chain or neither. With only one there is no chain to
    // compare, so the member is skipped.
    if ((first == 0) != (last == 0)) {
      c.bad(who + "first " + num(first) + " and last " + num(last));
      continue;
    }
    int32_t previous = 0;
    std::unordered_set<int32_t> chain;
    // Follows the same mail links as above, but from the member's side, which shows whether the
    // chain starts, ends and is addressed as the member record says.
    for (int32_t number = first; number != 0;) {
      const int32_t r = record_of(number);
      if (r == 0) {
        c.bad(who + "message " + num(number) + " is missing");
        break;
      }
      if (!chain.insert(r).second) {
        c.bad(who + "chain loops at message " + num(number));
        break;
      }
      // The member's first mail must name 0 as its previous; each later one must name the message
      // just visited.
      if (h[r].mail_prev != previous)
        c.bad(who + "message " + num(number) + " names " + num(h[r].mail_prev) + " before it, not " + num(previous));
      // The addressee is brought to its key form before the comparison, as the header may spell it
      // differently from the member's name.
      if (MemberKey(h[r].to) != name) c.bad(who + "message " + num(number) + " is addressed to " + h[r].to);
      previous = number;
      number = h[r].mail_next;
    }
    // A member without mail passes with 0 against 0. A chain broken off above is normally reported
    // here too, as it stops short of the last mail.
    if (previous != last) c.bad(who + "chain ends at " + num(previous) + ", the member's last mail is " + num(last));
  }
  return c.out;
}

// Flattens the report into one list, faults first and then leaks with a prefix to tell them apart.
// An empty result means neither was found.
std::vector<std::string> CheckMessageBase(const BaseFiles& files) {
  BaseReport report = CheckBase(files);
  std::vector<std::string> all = std::move(report.faults);
  for (const std::string& l : report.leaks) all.push_back("leak: " + l);
  return all;
}

}  // namespace telmor
