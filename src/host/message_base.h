// A subboard's message base: the header file (.HDR: a base header, a number
// index and an identity index of 1024 chains each, then one 256-byte header
// per message), the text file (.MSG: texts in chained 256-byte blocks) and
// the member file (.MBR). A base is an object: it holds its own files and
// closes them when it goes, so two bases may be open side by side.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/area_list.h"
#include "host/members.h"
#include "host/message_records.h"
#include "host/message_text.h"
#include "host/record_set.h"
#include "host/shared_file.h"
#include "host/users.h"

namespace telmor {

enum BaseFile : unsigned {
  kHeaderFile = 1,
  kTextFile = 2,
  kMemberFile = 4,
  kAllBaseFiles = kHeaderFile | kTextFile | kMemberFile,
};

// One subboard's base: its three files, its name and the base header read
// at opening, and the caller's member record in it once looked up. Every
// file still open closes when the object goes.
struct MessageBase {
  MessageBase() = default;
  ~MessageBase();
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  SharedFile header_file;
  SharedFile text_file;
  SharedFile member_file;
  std::string name;  // the subboard's name, at most 8
  BaseHeader header;
  CurrentMemberRecord CurrentMember;
  // The random part of the identities of messages posted here.
  std::minstd_rand identity_random{std::random_device{}()};
  // For a minute whose own identities were all taken, the identity the
  // last search here found below them: where the next search for that
  // minute looks first (a hint only; the index decides). Forgotten when
  // the header file is opened.
  std::unordered_map<int32_t, int32_t> identities_below;
};

// Opens the requested files of the named subboard's base (found in the
// subboard list given): data path + name + ".HDR", ".MSG", ".MBR". Opening
// the header file closes whatever this base had open, forgets its current
// member, reads the base header and lets it refresh the subboard's entry in
// the list. True when every requested file opened; files opened before a
// failure stay open until CloseMessageBase or the end of the base. A failed
// transfer is returned as the failure.
[[nodiscard]] Result<bool> OpenMessageBase(MessageBase& base, const SystemConfig& config,
                                           AreaList& list, std::string_view name,
                                           unsigned files);
void CloseMessageBase(MessageBase& base);
// A base opened by name (OpenMessageBase) for the life of the scope, closed
// on every way out of the scope that made it; Opened() says whether every
// requested file opened.
// Failure() is what failed on the way (ok otherwise).
class [[nodiscard]] BaseScope {
 public:
  BaseScope(const SystemConfig& config, AreaList& list, std::string_view name, unsigned files) {
    Result<bool> r = OpenMessageBase(base_, config, list, name, files);
    opened_ = r.Ok() && r.Value();
    failure_ = r.status();
  }
  BaseScope(const BaseScope&) = delete;
  BaseScope& operator=(const BaseScope&) = delete;

  bool Opened() const { return opened_; }
  const Status& Failure() const { return failure_; }
  MessageBase& Base() { return base_; }
  const MessageBase& Base() const { return base_; }

 private:
  MessageBase base_;
  bool opened_ = false;
  Status failure_;
};

// The base header read again from the header file.
[[nodiscard]] Status ReadBaseHeader(MessageBase& base);

enum class HeaderIndex { kNumber, kIdentity };

// The index slot of a key: key mod 1024, a negative remainder made
// non-negative, so that every key lands inside its index. Reading and
// writing use this one rule.
int32_t IndexSlot(int32_t key);
int64_t IndexEntryOffset(HeaderIndex index, int32_t key);
[[nodiscard]] Result<int32_t> ReadIndexEntry(MessageBase& base, HeaderIndex index, int32_t key);
// The chain head of index slot 0..1023, from the header file's bytes before
// its data start (as a check reads them whole); 0 when they are too short.
int32_t IndexSlotHead(std::span<const uint8_t> head, HeaderIndex index, int32_t slot);

// Header record n of the base into h, or h into record n.
[[nodiscard]] Status ReadHeaderRecord(MessageBase& base, int32_t n, MessageHeader& h);
[[nodiscard]] Status WriteHeaderRecord(MessageBase& base, int32_t n, const MessageHeader& h);

// The record number of the header with this key, 0 when there is none.
// A hint that holds the key is taken at once; otherwise the key's chain is
// walked in its descending key order. On 0 the buffer holds the last record
// read (its old contents when nothing was read). A chain that does not
// descend, or leaves the file, ends the search there.
[[nodiscard]] Result<int32_t> ReadHeaderByNumber(MessageBase& base, MessageHeader& buffer, HeaderIndex index,
                           int32_t key, int32_t hint);

// The live header with that key (ReadHeaderByNumber, a free record taken as
// none); 0 when there is none, and always for a key of 0.
[[nodiscard]] Result<int32_t> FindLiveHeader(MessageBase& base, HeaderIndex index, int32_t key, MessageHeader& h,
                       int32_t hint = 0);

// Appends the lines of the text from block `first` to the list (a new list
// when `fresh`). Lines are cut at 255 characters; a last part without its
// carriage return is dropped. A block chain that leaves the file or comes
// back to a block already read ends there.
[[nodiscard]] Status ReadMessageText(MessageBase& base, int32_t first, LineList& list, bool fresh);

// Walks the base in posting order (next_number, next_hint) or a mail chain
// (mail_next, mail_next_hint). Each header is read at most once and never
// more headers than the file holds, so a damaged chain that loops ends
// where it comes back.
enum class ChainLink { kPosting, kMail };

class BaseReader;

class MessageChain {
 public:
  // With a reader, the walk reads through it (in large pieces, see
  // host/base_reader.h); without one, every step reads the file afresh.
  MessageChain(MessageBase& base, ChainLink link, int32_t first_number, int32_t first_hint = 0,
               BaseReader* reader = nullptr);
  // The next header of the chain into h and its record number; 0 at the end
  // of the chain, at a message not found, or where the chain loops.
  [[nodiscard]] Result<int32_t> Next(MessageHeader& h);

 private:
  MessageBase& base_;
  ChainLink link_;
  int32_t number_;
  int32_t hint_;
  BaseReader* reader_;
  int32_t steps_ = 0;
  RecordSet seen_;
};

// The caller wrote the message: the writer's record number is the caller's
// (the configuration's current user record) and the from name is the
// caller's name exactly.
bool IsFromCaller(const SystemConfig& config, const MessageHeader& h, const UserRecord& caller);

}  // namespace telmor
