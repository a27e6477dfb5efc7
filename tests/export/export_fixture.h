// A BBS for the export engines' tests: subboards and their bases on drive
// T: (from the host fixture), the caller FIRST CALLER (USER.SL2 record 2),
// a fake console whose output is kept, and a work directory that is the
// current directory while the test runs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "export/last_read.h"
#include "export/qwk_export.h"
#include "export/qwk_message.h"
#include "host/message_area_fixture.h"
#include "support/fake_channel.h"
#include "support/status_support.h"

namespace telmor::test {

constexpr const char* kCallerName = "FIRST CALLER";
constexpr int32_t kCallerRecord = 2;

// One message of a MESSAGES.DAT: its header block and its text blocks.
struct PacketMessage {
  std::string header;  // 128 bytes
  std::string text;    // the text blocks, blank padding included
  std::string Field(size_t off, size_t width) const {
    std::string s = header.substr(off, width);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::string Number() const { return Field(1, 7); }
  std::string To() const { return Field(21, 25); }
  std::string From() const { return Field(46, 25); }
  std::string Subject() const { return Field(71, 25); }
  int Blocks() const { return std::stoi(Field(116, 6)); }
  int Conference() const {
    return static_cast<uint8_t>(header[123]) | (static_cast<uint8_t>(header[124]) << 8);
  }
};

// The messages of MESSAGES.DAT after its banner block, by their block counts.
inline std::vector<PacketMessage> ParseMessages(const std::string& dat) {
  std::vector<PacketMessage> out;
  size_t at = kQwkBlockSize;
  while (at + kQwkBlockSize <= dat.size()) {
    PacketMessage m;
    m.header = dat.substr(at, kQwkBlockSize);
    const int blocks = m.Blocks();
    if (blocks < 1) break;
    m.text = dat.substr(at + kQwkBlockSize, (blocks - 1) * kQwkBlockSize);
    out.push_back(m);
    at += blocks * kQwkBlockSize;
  }
  return out;
}

// The lines of a CR LF text file.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

class ExportTest : public MessageAreaTest {
 protected:
  void SetUp() override {
    MessageAreaTest::SetUp();
    SystemConfig& c = sys_;
    PutText(c.record, cfg::kSystemName, 57, "TEST BBS");
    PutI16(c.record, cfg::kVersion, 213);
    PutI32(c.record, cfg::kCurrentUserRecord, kCallerRecord);
    set_previous_call(90, 12, 25);
    PutText(caller_.raw, user::kName, user::kNameWidth, kCallerName);
    PutI16(caller_.raw, user::kMessageLevel, 20);
    PutI16(caller_.raw, user::kFileLevel, 20);
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    start_dir_ = buf;
    ASSERT_EQ(chdir(work_.Path().c_str()), 0);
    in_.bbs_id = "MYBBS";
    in_.packet_serial = "7";
    in_.door_name = "TELMOR";
    in_.door_version = "1.00.bO";
    in_.sysop_name = "JOHN DOE";
    in_.bbs_phone = "555-1234";
    in_.bbs_location = "Springfield";
    in_.per_subboard_limit = 100;
    in_.packet_limit = 500;
  }
  void TearDown() override {
    ASSERT_EQ(chdir(start_dir_.c_str()), 0);
    MessageAreaTest::TearDown();
  }

  void set_previous_call(uint8_t y, uint8_t m, uint8_t d) {
    PutU8(sys_.record, cfg::kPreviousCallDate, y);
    PutU8(sys_.record, cfg::kPreviousCallDate + 1, m);
    PutU8(sys_.record, cfg::kPreviousCallDate + 2, d);
  }

  // A base of `count` messages numbered from `first`, the caller a member
  // with this pointer (no member when `last_read` is negative).
  void WriteBase(const std::string& name, int count, int32_t last_read, int32_t first = 1) {
    BaseWriter w;
    BaseHeader header;
    header.title = name + " talk";
    ASSERT_TRUE(w.Create(Stem(name), header));
    if (last_read >= 0) {
      ASSERT_NE(w.AddMember(kCallerName, last_read), 0);
    }
    for (int i = 0; i < count; ++i) {
      MessageSpec m;
      m.number = first + i;
      m.subject = name + " " + std::to_string(first + i);
      m.text = StoredText({"Line one of " + std::to_string(first + i), "", "The end"});
      ASSERT_NE(w.AddMessage(m), 0);
    }
  }
  // A base whose one message, "Read me", has a subject longer than the
  // 25 characters of a QWK header's slot; the caller a member with
  // nothing read.
  void WriteLongSubjectBase(const std::string& name, const BaseHeader& header = {}) {
    BaseWriter w;
    ASSERT_TRUE(w.Create(Stem(name), header));
    ASSERT_NE(w.AddMember(kCallerName, 0), 0);
    MessageSpec m;
    m.subject = "A subject that runs to forty characters.";
    m.text = StoredText({"Read me"});
    ASSERT_NE(w.AddMessage(m), 0);
  }
  // One byte poked into a file, as damage would.
  static void PokeByte(const std::string& path, int64_t offset, uint8_t value) {
    DosFile f;
    ASSERT_EQ(f.Open(path, OpenMode::kReadWrite), kDosOk);
    ASSERT_EQ(f.WriteAt(offset, &value, 1), kDosOk);
  }

  std::string Work(const std::string& name) const { return work_ / name; }
  bool InWork(const std::string& name) const { return FileExists(work_ / name); }
  std::vector<PacketMessage> Messages() const { return ParseMessages(ReadFile(Work("MESSAGES.DAT"))); }
  std::vector<LastReadEntry> LastRead() const {
    std::vector<LastReadEntry> e;
    ReadLastReadFile(Work(kLastReadFileName), e);
    return e;
  }

  FakeConsole console_{false};
  ScratchDir work_;
  std::string start_dir_;
  UserRecord caller_;
  ExportInputs in_;
};

}  // namespace telmor::test
