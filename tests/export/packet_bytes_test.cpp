// The packets' files byte for byte: the QWK and text packets of the sample
// BBS and of a large generated BBS, against the size and digest of every
// file as the engines wrote them when these expectations were recorded.
// The clock is fixed and every text comes from a fixed sequence, so a
// difference is a change of the packet itself. On a difference the test
// prints the table as the engines write it now, ready to take over once
// the change is meant.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "export/qwk_export.h"
#include "export/text_export.h"
#include "export_fixture.h"
#include "host/host_context.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "support/fake_channel.h"
#include "platform/dos_path.h"
#include "support/pty_program.h"
#include "support/run_program.h"
#include "support/scratch.h"
#include "support/status_support.h"

namespace telmor {
namespace {

namespace fs = std::filesystem;

struct FileDigest {
  std::string name;
  uint64_t size = 0;
  uint64_t digest = 0;  // FNV-1a, 64 bits
  bool operator==(const FileDigest&) const = default;
};

void PrintTo(const FileDigest& f, std::ostream* os) {
  *os << f.name << " (" << f.size << " bytes, " << std::hex << f.digest << std::dec << ")";
}

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Every file of the work directory, by name.
std::vector<FileDigest> DigestsOf(const std::string& dir) {
  std::vector<FileDigest> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = test::ReadFile(e.path().string());
    out.push_back({e.path().filename().string(), bytes.size(), Fnv1a(bytes)});
  }
  std::sort(out.begin(), out.end(), [](const FileDigest& a, const FileDigest& b) { return a.name < b.name; });
  return out;
}

std::string Table(const std::vector<FileDigest>& files) {
  std::string s;
  for (const FileDigest& f : files) {
    char line[160];
    std::snprintf(line, sizeof line, "      {\"%s\", %llu, 0x%016llxull},\n", f.name.c_str(),
                  static_cast<unsigned long long>(f.size), static_cast<unsigned long long>(f.digest));
    s += line;
  }
  return s;
}

void ExpectFiles(const std::string& dir, const std::vector<FileDigest>& expected) {
  const std::vector<FileDigest> now = DigestsOf(dir);
  EXPECT_EQ(now, expected) << "the files as written now:\n" << Table(now);
}

// Runs an engine in `dir` and gives its result code.
template <class Engine>
int16_t RunIn(const std::string& dir, Engine engine) {
  const std::string back = CurrentDirectory();
  EXPECT_EQ(chdir(dir.c_str()), 0);
  const int16_t code = engine();
  EXPECT_EQ(chdir(back.c_str()), 0);
  return code;
}

// ---------------------------------------------------------------------------
// The sample BBS as `telmor-sysop demo` lays it out, dated from a fixed clock.

const char* kDemoClock = "2027-01-03T10:00:00";

struct DemoExpectation {
  char packet;  // 'Q' or 'T'
  std::vector<FileDigest> files;
};

const DemoExpectation kDemoPackets[] = {
    {'Q',
     {
      {"001.NDX", 20, 0x218219a17ce39c2full},
      {"002.NDX", 30, 0x69dd21ed1e4283e3ull},
      {"006.NDX", 15, 0x982c4e562f4b572bull},
      {"CONTROL.DAT", 196, 0x268414d222af1f04ull},
      {"DOOR.ID", 142, 0x6343783e736c2667ull},
      {"LASTREAD.TLM", 16, 0xa5231faa1c46f1caull},
      {"MESSAGES.DAT", 37248, 0x2fea1279b20712ebull},
      {"NEWFILES.DAT", 1168, 0x3b36e82578ebb7b8ull},
      {"PERSONAL.NDX", 35, 0xbb8b5db21c757a35ull},
     }},
    {'T',
     {
      {"LASTREAD.TLM", 16, 0xa5231faa1c46f1caull},
      {"MESSAGES.TXT", 38913, 0xaddb5b972036db79ull},
      {"NEWFILES.DAT", 1168, 0x3b36e82578ebb7b8ull},
     }},
};

TEST(PacketBytes, SampleBbsPacketsAreUnchanged) {
  test::ScratchDir scratch;
  const std::string root = scratch / "sample";
  const test::ProgramResult made =
      test::RunProgram(test::BinPath("telmor-sysop"), {"demo", root}, "", {{"TELMOR_CLOCK", kDemoClock}});
  ASSERT_EQ(made.code, 0) << made.out;
  test::FakeConsole console(false);
  LocalTime start;
  ASSERT_TRUE(ParseIsoClock(kDemoClock, start));
  FakeClock clock(start);
  SetClockSource(&clock);

  HostContext host;
  {
    const std::string back = CurrentDirectory();
    ASSERT_EQ(chdir((root + "/BBS").c_str()), 0);
    const Status loaded = host.LoadSystemConfig();
    ASSERT_EQ(chdir(back.c_str()), 0);
    ASSERT_TRUE(loaded.Ok()) << FileErrorLine(loaded);
  }
  ASSERT_TRUE(host.Users().OpenUserFile(host.Config()).Ok());
  UserRecord caller;
  Must(host.Users().ReadUser(caller, host.Config().CurrentUserRecord()));
  ASSERT_EQ(caller.Name(), "DEMO CALLER");

  ExportInputs in;
  in.bbs_id = "DEMO";
  in.packet_serial = "1";
  in.door_name = "TELMOR";
  in.door_version = "1.00.bO";
  in.sysop_name = "DEMO SYSOP";
  in.bbs_phone = "555-0100";
  in.bbs_location = "Anytown";
  in.new_files_list = true;
  in.sysop_name_conversion = true;
  in.per_subboard_limit = 200;
  in.packet_limit = 800;

  for (const DemoExpectation& e : kDemoPackets) {
    SCOPED_TRACE(std::string("packet ") + e.packet);
    test::ScratchDir work;
    uint16_t exported = 0;
    int32_t mail = 0;
    const int16_t code = RunIn(work.Path(), [&] {
      return Must(e.packet == 'Q' ? ExportQwk(host.Config(), in, caller, exported, mail)
                                  : ExportText(host.Config(), in, caller, exported, mail));
    });
    EXPECT_EQ(code, kExportDone);
    EXPECT_GT(exported, 0);
    ExpectFiles(work.Path(), e.files);
  }
  SetClockSource(nullptr);
}

// ---------------------------------------------------------------------------
// A large BBS: several thousand messages over four subboards and the mail
// area, with texts long and short, packed and plain, cut and odd.

// A fixed sequence, the same on every machine.
class Sequence {
 public:
  explicit Sequence(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 8) & 0xFFFFFF;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint32_t state_;
};

const char* const kWords[] = {"the",   "mail",   "door",  "packet", "reader", "offline", "node",
                              "sysop", "message", "reply", "thread", "modem",  "zmodem",  "and",
                              "you",   "ing",    "into",  "CR",     "at",     "is",      "^Z"};

std::string Words(Sequence& seq, size_t length) {
  std::string s;
  while (s.size() < length) {
    if (!s.empty()) s += ' ';
    s += kWords[seq.Below(sizeof kWords / sizeof kWords[0])];
  }
  s.resize(length);
  return s;
}

// A stored line of one of the forms the host writes, and some it does not.
std::string StoredLine(Sequence& seq) {
  switch (seq.Below(12)) {
    case 0: return "";
    case 1: return Words(seq, 300);  // longer than a line holds
    case 2: return Words(seq, 40) + "   \t\x01";  // trailing blanks and control bytes
    case 3: {  // blanks packed: a byte of 128 or more is a blank and a character
      std::string s = "\x02";
      for (int i = 0; i < 20; ++i) s += static_cast<char>(0x80 + 'a' + seq.Below(26));
      return s;
    }
    case 4:  // letter groups: the bytes 3..31 but 13 and 26
      return std::string("\x04") + "\x1c \x05\x06 \x1d \x03\x11" + Words(seq, 10);
    case 5:  // a run code: 40 dashes
      return std::string("--") + "\x01" + "(" + "-" + "end";
    case 6: return std::string("\x06") + "\x83" + "\x1f" + "\x84" + "\x01\x05*";
    case 7: return "\xB0\xB1\xB2 high-bit \xDB\xDC text \xC4\xC4";
    case 8: return "> " + Words(seq, 70);
    case 9: return std::string(250, 'x');  // a block's whole piece
    default: return Words(seq, 1 + seq.Below(79));
  }
}

std::string StoredTextOf(Sequence& seq, int32_t n) {
  if (n % 97 == 0) return "";  // no text block at all
  std::vector<std::string> lines;
  if (n % 211 == 0) {
    // Beyond the host's 400 lines, and past the 32000 bytes of a QWK text.
    for (size_t i = 0; i < 420; ++i) lines.push_back(Words(seq, 90));
  } else {
    const size_t count = 1 + seq.Below(30);
    for (size_t i = 0; i < count; ++i) lines.push_back(StoredLine(seq));
  }
  if (n % 53 == 0) lines.push_back(std::string(600, 'y'));
  std::string stored = StoredText(lines);
  if (n % 61 == 0) stored += "a last part without its carriage return";
  return stored;
}

// The sample's dates and times of day vary; the from and to names too.
MessageSpec SpecOf(Sequence& seq, const std::string& area, int32_t n, bool mail) {
  MessageSpec m;
  m.number = n;
  m.hour = static_cast<uint8_t>(seq.Below(24));
  m.minute = static_cast<uint8_t>(seq.Below(60));
  m.date = {static_cast<uint8_t>(88 + seq.Below(12)), static_cast<uint8_t>(1 + seq.Below(12)),
            static_cast<uint8_t>(1 + seq.Below(28))};
  m.subject = area + " subject " + std::to_string(n) + " " + Words(seq, seq.Below(40));
  switch (seq.Below(8)) {
    case 0: m.from = test::kCallerName; m.from_user = test::kCallerRecord; break;
    case 1: m.from = "A VERY LONG NAME OF A CALLER"; m.from_user = 5; break;
    default: m.from = "WRITER " + std::to_string(seq.Below(40)); m.from_user = 3; break;
  }
  if (mail) {
    m.to = test::kCallerName;
  } else {
    switch (seq.Below(6)) {
      case 0: m.to = test::kCallerName; break;
      case 1: m.to = "SYSOP"; break;
      default: m.to = "ALL"; break;
    }
  }
  m.read_count = mail ? (seq.Below(4) == 0 ? 1 : 0) : static_cast<int32_t>(seq.Below(9));
  m.network_mark = static_cast<uint16_t>(seq.Below(5) == 0 ? 1 + seq.Below(2) : 0);
  // Replies to earlier messages (their identities), some to one never written.
  if (n > 3 && seq.Below(3) == 0) m.reply_to = seq.Below(7) == 0 ? 999999 : 1000 + n - 1 - seq.Below(3);
  m.id = 1000 + n;
  m.text = StoredTextOf(seq, n);
  return m;
}

struct LargeArea {
  const char* name;
  int count;
  int32_t caller_last_read;  // -1: not a member
  int32_t gap_every;         // numbers skipped (deleted messages)
};

const LargeArea kLargeAreas[] = {
    {"GENERAL", 1800, 200, 0},
    {"TECH", 1200, 0, 7},
    {"SALES", 600, 599, 0},  // all but one read
    {"GAMES", 900, 0, 0},
    {"HIDDEN", 300, -1, 0},  // the caller is no member
    {"MAIL", 700, 0, 0},
};

struct LargeExpectation {
  char packet;
  std::vector<FileDigest> files;
};

const LargeExpectation kLargePackets[] = {
    {'Q',
     {
      {"001.NDX", 7030, 0x5e02f6913617cf7bull},
      {"002.NDX", 5235, 0x8712e0158aea9431ull},
      {"003.NDX", 5, 0x9328d4b8cb4b7713ull},
      {"004.NDX", 4015, 0x0d9e1c91aa50543aull},
      {"006.NDX", 2605, 0xeab94f874cfc041bull},
      {"CONTROL.DAT", 193, 0x0aff2f508f5de2d8ull},
      {"DOOR.ID", 142, 0x9c4b204e8f04f482ull},
      {"LASTREAD.TLM", 32, 0xbe790e7cd8a1c313ull},
      {"MESSAGES.DAT", 5374720, 0xb3c28cacbf940949ull},
      {"PERSONAL.NDX", 5240, 0x05f5eccb4581cdb8ull},
     }},
    {'T',
     {
      {"LASTREAD.TLM", 32, 0xbe790e7cd8a1c313ull},
      {"MESSAGES.TXT", 5528811, 0xb34dff3efb172b5cull},
     }},
};

class LargePacketTest : public test::ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    std::vector<AreaSpec> areas;
    for (const LargeArea& a : kLargeAreas) areas.push_back(Area(a.name));
    ASSERT_FALSE(WriteSubboardFile(SubboardPath(), areas).empty());
    Sequence seq(20261225);
    for (const LargeArea& a : kLargeAreas) {
      const bool mail = std::string(a.name) == "MAIL";
      BaseWriter w;
      BaseHeader header;
      header.title = std::string(a.name) + " talk";
      ASSERT_TRUE(w.Create(Stem(a.name), header));
      if (a.caller_last_read >= 0) {
        ASSERT_NE(w.AddMember(test::kCallerName, a.caller_last_read), 0);
      }
      int32_t number = 0;
      for (int i = 0; i < a.count; ++i) {
        ++number;
        if (a.gap_every > 0 && number % a.gap_every == 0) ++number;
        ASSERT_NE(w.AddMessage(SpecOf(seq, a.name, number, mail)), 0) << a.name << " " << number;
      }
      ASSERT_TRUE(w.Failure().Ok());
    }
    in_.per_subboard_limit = 1500;  // GENERAL stops at it
    in_.packet_limit = 5000;
    in_.sysop_name_conversion = true;
  }
};

TEST_F(LargePacketTest, PacketsAreUnchanged) {
  for (const LargeExpectation& e : kLargePackets) {
    SCOPED_TRACE(std::string("packet ") + e.packet);
    test::ScratchDir work;
    uint16_t exported = 0;
    int32_t mail = 0;
    const int16_t code = RunIn(work.Path(), [&] {
      return Must(e.packet == 'Q' ? ExportQwk(sys_, in_, caller_, exported, mail)
                                  : ExportText(sys_, in_, caller_, exported, mail));
    });
    EXPECT_EQ(code, kExportDone);
    EXPECT_GT(exported, 3000);
    ExpectFiles(work.Path(), e.files);
  }
}

}  // namespace
}  // namespace telmor
