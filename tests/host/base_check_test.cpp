// The check of a base tells records that nothing refers to (space a post
// cut short took: leaks) from damage (faults), and misses no file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "host/message_index.h"
#include "host/posting_fixture.h"
#include "support/pty_program.h"
#include "support/run_program.h"
#include "support/status_support.h"

namespace telmor::test {
namespace {

class BaseCheckTest : public PostingFixture {
 protected:
  // GEN with three messages, posted by the door.
  void LayThree() {
    Lay();
    Use("GEN");
    for (const char* s : {"one", "two", "three"}) ASSERT_NE(Post("ALL", s), 0);
  }
};

TEST_F(BaseCheckTest, RecordsNothingRefersToAreLeaksAndDamageIsAFault) {
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* leak;   // part of the one leak line expected, or ""
    const char* fault;  // part of a fault line expected, or ""
  };
  const Case cases[] = {
      {"a text block taken and never written into a text",
       [this] { ASSERT_NE(Must(AllocateRecord(base_.text_file)), 0); },
       "texts: block", ""},
      {"a header record taken and never tied in",
       [this] { ASSERT_NE(Must(AllocateRecord(base_.header_file)), 0); },
       "is in use but nothing refers to it", ""},
      {"a header written whole but in no index",
       [this] {
         const int32_t rec = Must(AllocateRecord(base_.header_file));
         MessageHeader h = Read(3);
         h.number = 4;
         h.id += 1;
         h.prev_number = 3;
         h.first_block = 0;
         Must(WriteHeaderRecord(base_, rec, h));
       },
       "is in use but nothing refers to it", ""},
      {"a header record marked free and on no free chain",
       [this] {
         const int32_t rec = Must(AllocateRecord(base_.header_file));
         Bytes free_mark(kMessageHeaderSize, 0);
         free_mark[0] = kFreeRecordMark;
         Must(WriteRecord(base_.header_file, rec, free_mark.data()));
       },
       "marked free but not on the free chain", ""},
      // A header that one index knows is tied in, however badly.
      {"a header in the number index only",
       [this] {
         MessageHeader h = Read(3);
         h.number = 4;
         h.id += 1;
         h.prev_number = 3;
         h.first_block = 0;
         h.number_chain_next = 0;
         const int32_t rec = Must(AllocateRecord(base_.header_file));
         Must(WriteHeaderRecord(base_, rec, h));
         Must(WriteIndexEntry(base_, HeaderIndex::kNumber, 4, rec));
       },
       "", "chains of the identity index"},
      {"the member file missing",
       [this] { ASSERT_EQ(unlink((Stem("GEN") + ".MBR").c_str()), 0); },
       "", "members: cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayThree();
    c.change();
    CloseMessageBase(base_);
    const BaseReport r = CheckBase(BaseFilesFor(Stem("GEN")));
    std::string all;
    for (const auto& l : r.faults) all += "fault: " + l + "\n";
    for (const auto& l : r.leaks) all += "leak: " + l + "\n";
    if (*c.leak) {
      EXPECT_TRUE(r.faults.empty()) << all;
      ASSERT_EQ(r.leaks.size(), 1u) << all;
      EXPECT_NE(r.leaks[0].find(c.leak), std::string::npos) << all;
    }
    if (*c.fault) {
      bool named = false;
      for (const auto& l : r.faults) named = named || l.find(c.fault) != std::string::npos;
      EXPECT_TRUE(named) << all;
    }
    // The program: exit 0 and one line per leak, or exit 1 on a fault.
    const ProgramResult p = RunProgram(BinPath("telmor-sysop"), {"check", Stem("GEN")});
    EXPECT_EQ(p.code, r.Sound() ? 0 : 1) << p.out;
    if (r.Sound()) {
      EXPECT_NE(p.out.find(": leak: " + r.leaks[0]), std::string::npos) << p.out;
      EXPECT_NE(p.out.find(": sound, 1 records leaked"), std::string::npos) << p.out;
    }
    user_file_.CloseUserFile();
    FreeAreaList(list_);
  }
}

}  // namespace
}  // namespace telmor::test
