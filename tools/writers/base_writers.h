// Writers of the area lists and message bases, for test fixtures,
// benchmarks and the sample BBS: SUBBOARD.SL2 and FILEDIR.SL2 entries, and
// message bases with their headers in both index chains, posting order,
// text blocks, members and mail chains. They write the formats directly, so
// bases exist before anything posts into them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/message_base.h"
#include "host/shared_file.h"

namespace telmor {

// Record size of the SUBBOARD.SL2 and FILEDIR.SL2 files these writers make.
constexpr uint16_t kAreaRecordSize = 256;

struct AreaSpec {
  std::string name;       // at most 8
  std::string data_path;  // DOS text ending with "\", e.g. "MSGS\"
  std::string title;
  int16_t access_level = 0;
  AttributeSet read_attributes = 0;
  AttributeSet write_attributes = 0;  // subboards only
  std::string moderator;              // subboards only
};

// Writes the file with these areas inserted in the order given (which fixes
// the tree's shape); returns their record numbers, empty when the file
// cannot be written.
std::vector<int32_t> WriteSubboardFile(const std::string& posix_path,
                                       const std::vector<AreaSpec>& areas,
                                       uint16_t record_size = kAreaRecordSize);
std::vector<int32_t> WriteDirectoryFile(const std::string& posix_path,
                                        const std::vector<AreaSpec>& areas,
                                        uint16_t record_size = kAreaRecordSize);

// The stored form of a text: each line followed by a carriage return. Lines
// go in as given, packed or plain.
std::string StoredText(const std::vector<std::string>& lines);

struct MessageSpec {
  int32_t number = 0;  // 0: one above the base's last number
  int32_t id = 0;      // 0: made from the number
  std::string from = "SYSOP";
  int32_t from_user = 1;
  std::string to = "ALL";
  std::string subject = "Hello";
  uint8_t hour = 12, minute = 0;
  std::array<uint8_t, 3> date = {91, 1, 6};
  int32_t read_count = 0;
  uint16_t network_mark = 0;
  int32_t reply_to = 0;
  std::string text;  // stored text (see StoredText); empty: no text block
};

// Writes one message base: P + N + ".HDR", ".MSG" and ".MBR" at a POSIX
// stem. Members added before a message addressed to them get it on their
// mail chain.
class BaseWriter {
 public:
  BaseWriter() = default;
  ~BaseWriter();
  BaseWriter(const BaseWriter&) = delete;
  BaseWriter& operator=(const BaseWriter&) = delete;

  // Creates the three files, empty, with this base header.
  bool Create(const std::string& posix_stem, const BaseHeader& header = {});
  // Adds a message after the last one; returns its header record number.
  int32_t AddMessage(const MessageSpec& m);
  // Adds a member (the name stored as given) and returns its record number.
  int32_t AddMember(std::string_view name, int32_t last_read = 0);
  // The text blocks of a stored text, written as a chain; first block or 0.
  int32_t WriteText(std::string_view stored);
  void Close();

  SharedFile& HeaderFile() { return hdr_; }
  SharedFile& TextFile() { return msg_; }
  SharedFile& MemberFile() { return mbr_; }
  // The first transfer that failed since Create (ok when none did); a
  // message or member added after it is not written and gives 0.
  const Status& Failure() const { return failure_; }

 private:
  // Keeps the first failure; true when s is ok and nothing failed before.
  bool kept(const Status& s);
  template <class T>
  T kept_or_zero(const Result<T>& r) {
    return kept(r.status()) ? r.Value() : T{};
  }

  void enter_chain(HeaderIndex index, int32_t rec, MessageHeader& h);
  void write_header(int32_t rec, const MessageHeader& h);
  MessageHeader read_header(int32_t rec);
  void write_base_header();

  SharedFile hdr_, msg_, mbr_;
  BaseHeader base_;
  int32_t last_record_ = 0;  // header record of the base's last message
  std::map<int32_t, int32_t> record_of_;  // MessageNumber -> header record
  Status failure_;
};

}  // namespace telmor
