/*
 * Writes small subboard and directory files, loads them into the fixture's one area list and
 * checks the entries, the look-ups and the reading rights that follow from them. Each load
 * replaces what the list held, so a test may rewrite the files and load again, but a look-up sees
 * just the kind loaded last. The file must be written before the load, since later changes to it
 * don't reach the list. The rights test needs no file: it builds its entries and user records in
 * memory.
 */
#include "host/area_list.h"

#include "host/message_area_fixture.h"
#include "support/status_support.h"

namespace telmor {
namespace {

using AreaListTest = test::MessageAreaTest;

TEST_F(AreaListTest, LoadsSubboardsInNameOrderWithTheirFields) {
  // The values run name, data path, title, access level, read attributes, write attributes,
  // moderator. GEN below has a negative level and uses bit 31, so a load that dropped a sign or
  // the top bit would show.
  AreaSpec mail = {"MAIL", "T:\\MSGS\\", "Private mail", 5, 0, 0, ""};
  AreaSpec gen = {"GEN", "T:\\MSGS\\", "General talk", -3, (1u << 0) | (1u << 9), 1u << 31,
                  "SYSOP"};
  auto numbers = WriteSubboardFile(SubboardPath(), {mail, gen, Area("ZED"), Area("ALPHA")});
  ASSERT_EQ(numbers, (std::vector<int32_t>{1, 2, 3, 4}));
  Must(LoadSubboardList(list_, sys_));
  const AreaList& l = list_;
  EXPECT_EQ(l.kind, AreaKind::kSubboards);
  ASSERT_EQ(l.Count(), 4u);
  std::vector<std::string> names;
  std::vector<int32_t> records;
  for (const SubboardEntry& e : l.subboards) {
    names.push_back(e.name);
    records.push_back(e.record_number);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ALPHA", "GEN", "MAIL", "ZED"}));
  // Record numbers follow the order of writing and stay with their entries when the list is in
  // name order: ALPHA was written fourth, so it comes first with record 4.
  EXPECT_EQ(records, (std::vector<int32_t>{4, 2, 1, 3}));
  const SubboardEntry& g = l.subboards[1];
  EXPECT_EQ(g.data_path, "T:\\MSGS\\");
  EXPECT_EQ(g.title, "General talk");
  EXPECT_EQ(g.access_level, -3);
  EXPECT_EQ(g.read_attributes, (1u << 0) | (1u << 9));
  EXPECT_EQ(g.write_attributes, 1u << 31);
  EXPECT_EQ(g.moderator, "SYSOP");
}

TEST_F(AreaListTest, ReadsTheFieldsAtTheirOffsets) {
  // Every byte within each number differs, so a wrong byte order or a swap of the two attribute
  // words can't pass unseen.
  WriteSubboardFile(SubboardPath(), {{"GEN", "P\\", "T", 0x0102, 0x0A0B0C0D, 0x11223344, "MOD"}});
  const std::string raw = test::ReadFile(SubboardPath());
  const size_t rec = 24;  // record 1 right after the shared and tree headers
  // Strings are stored with a length byte in front, hence 3 before GEN.
  EXPECT_EQ(raw.substr(rec + 17, 4), std::string("\x03GEN", 4));
  EXPECT_EQ(raw.substr(rec + 26, 3), std::string("\x02P\\", 3));
  EXPECT_EQ(raw.substr(rec + 67, 2), std::string("\x01T", 2));
  // Numbers lie low byte first: 0x0102 is stored as 02 01. The moderator's name stands between the
  // read attributes at 110 and the write attributes at 141.
  EXPECT_EQ(raw.substr(rec + 108, 2), std::string("\x02\x01", 2));
  EXPECT_EQ(raw.substr(rec + 110, 4), std::string("\x0D\x0C\x0B\x0A", 4));
  EXPECT_EQ(raw.substr(rec + 114, 4), std::string("\x03MOD", 4));
  EXPECT_EQ(raw.substr(rec + 141, 4), std::string("\x44\x33\x22\x11", 4));
  Must(LoadSubboardList(list_, sys_));
  ASSERT_EQ(list_.Count(), 1u);
  EXPECT_EQ(list_.subboards[0].access_level, 0x0102);
  EXPECT_EQ(list_.subboards[0].write_attributes, 0x11223344u);
}

TEST_F(AreaListTest, DataPathsGetTheirClosingBackslash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MSGS\\GENERAL", "MSGS\\GENERAL\\"}, {"T:\\MSGS\\", "T:\\MSGS\\"}, {"T:", "T:"}, {"", ""}};
  // A path that ends in a backslash or a colon is kept as stored; MSGS\GENERAL gains a backslash.
  // Both loaders must follow the same rule.
  for (const auto& [stored, used] : cases) {
    WriteSubboardFile(SubboardPath(), {{"GEN", stored, "T", 0, 0, 0, ""}});
    WriteDirectoryFile(DirectoryPath(), {{"UPLOADS", stored, "T", 0, 0, 0, ""}});
    Must(LoadSubboardList(list_, sys_));
    ASSERT_EQ(list_.Count(), 1u);
    EXPECT_EQ(list_.subboards[0].data_path, used) << stored;
    Must(LoadDirectoryList(list_, sys_));
    ASSERT_EQ(list_.Count(), 1u);
    EXPECT_EQ(list_.directories[0].data_path, used) << stored;
  }
}

TEST_F(AreaListTest, FindsEntriesByPrefixThenAnywhere) {
  // In name order the list is GEN, GENERAL, TECH. GE begins two names and gives the first, ERAL
  // begins none and is found inside GENERAL, and gen fails because case counts.
  WriteSubboardFile(SubboardPath(), {Area("GENERAL"), Area("GEN"), Area("TECH")});
  Must(LoadSubboardList(list_, sys_));
  struct Case {
    const char* key;
    const char* expect;  // nullptr: none
  } cases[] = {
      {"GEN", "GEN"},        {"GENERAL", "GENERAL"}, {"GE", "GEN"},  {"ERAL", "GENERAL"},
      {"gen", nullptr},      {"", "GEN"},            {"ECH", "TECH"}, {"GENERALS", nullptr},
      {"NOWHERE", nullptr},
  };
  for (const Case& c : cases) {
    const AreaEntry* e = FindListEntry(list_, c.key);
    if (c.expect == nullptr) {
      EXPECT_EQ(e, nullptr) << c.key;
    } else {
      ASSERT_NE(e, nullptr) << c.key;
      EXPECT_EQ(e->name, c.expect) << c.key;
    }
  }
}

TEST_F(AreaListTest, OneKindOfListAtATime) {
  WriteSubboardFile(SubboardPath(), {Area("GEN"), Area("MAIL")});
  WriteDirectoryFile(DirectoryPath(), {{"UPLOADS", "T:\\FILES\\", "New uploads", 7, 1u << 3, 0, ""}});
  Must(LoadSubboardList(list_, sys_));
  ASSERT_EQ(list_.Count(), 2u);
  Must(LoadDirectoryList(list_, sys_));
  const AreaList& l = list_;
  EXPECT_EQ(l.kind, AreaKind::kDirectories);
  EXPECT_TRUE(l.subboards.empty());
  ASSERT_EQ(l.Count(), 1u);
  EXPECT_EQ(FindSubboardEntry(list_, "GEN"), nullptr);
  EXPECT_EQ(FindListEntry(list_, "GEN"), nullptr);
  // The reference points into the list itself, so the refresh below has to change this entry in
  // place for the checks after it to hold. It must not be used once the list is freed.
  const DirectoryEntry& d = l.directories[0];
  EXPECT_EQ(d.name, "UPLOADS");
  EXPECT_EQ(d.data_path, "T:\\FILES\\");
  EXPECT_EQ(d.access_level, 7);
  EXPECT_EQ(d.read_attributes, 1u << 3);
  EXPECT_EQ(d.record_number, 1);

  RefreshDirectoryEntry(list_, "UPLOADS", "Fresh files", 200, 1u << 4);
  EXPECT_EQ(d.title, "Fresh files");
  EXPECT_EQ(d.access_level, 200);
  EXPECT_EQ(d.read_attributes, 1u << 4);

  FreeAreaList(list_);
  EXPECT_EQ(list_.Count(), 0u);
  EXPECT_EQ(FindListEntry(list_, ""), nullptr);
}

TEST_F(AreaListTest, MissingOrEmptyFilesGiveEmptyLists) {
  Must(LoadSubboardList(list_, sys_));
  EXPECT_EQ(list_.Count(), 0u);
  WriteSubboardFile(SubboardPath(), {});
  Must(LoadSubboardList(list_, sys_));
  EXPECT_EQ(list_.Count(), 0u);
  WriteSubboardFile(SubboardPath(), {Area("ONLY")});
  Must(LoadSubboardList(list_, sys_));
  // A list that was loaded empty can be filled by a later load.
  ASSERT_EQ(list_.Count(), 1u);
  EXPECT_EQ(list_.subboards[0].name, "ONLY");
}

TEST_F(AreaListTest, ALoopInTheTreeEndsTheList) {
  WriteSubboardFile(SubboardPath(), {Area("MID"), Area("LOW"), Area("TOP")});
  // LOW (record 2) gets MID, the root, as its right child.
  Poke(SubboardPath(), 24 + 256 * 1 + 5, 1);
  // An in-order walk would go from LOW to its right child MID, then left to LOW again, without
  // end. The load must still succeed, with each name once and TOP not lost.
  Must(LoadSubboardList(list_, sys_));
  std::vector<std::string> names;
  for (const SubboardEntry& e : list_.subboards) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"LOW", "MID", "TOP"}));
}

TEST_F(AreaListTest, MayReadSubboardByLevelAndAttributes) {
  struct Case {
    int16_t area_level;
    uint32_t area_flags;
    int16_t user_level;
    uint32_t user_flags;
    bool expect;
  } cases[] = {
      {10, 0, 10, 0, true},                 // level equal
      {11, 0, 10, 0, false},                // level above the caller's
      {-5, 0, -6, 0, false},                // signed comparison
      {-5, 0, -5, 0, true},
      {0, 0b101, 50, 0b111, true},          // every attribute held
      {0, 0b101, 50, 0b001, false},         // one missing
      {300, 0b1, 254, 0, true},             // 254 opens everything
      {300, 0b1, 253, 0, false},
      {0, 1u << 31, 20, 1u << 31, true},
  };
  for (const Case& c : cases) {
    SubboardEntry e;
    // Both tests must pass: the user's level reaches the area's, and the user holds all its read
    // attributes. Needing 0b101 and holding 0b001 fails for want of bit 2.
    e.access_level = c.area_level;
    e.read_attributes = c.area_flags;
    UserRecord u;
    PutI16(u.raw, user::kMessageLevel, c.user_level);
    PutU32(u.raw, user::kFlags, c.user_flags);
    // If this level were read by mistake, 255 would open every area and the rows that expect false
    // would fail.
    PutI16(u.raw, user::kFileLevel, 255);  // the file level plays no part
    EXPECT_EQ(MayReadSubboard(&e, u), c.expect)
        << c.area_level << " " << c.area_flags << " " << c.user_level << " " << c.user_flags;
  }
  UserRecord sysop;
  PutI16(sysop.raw, user::kMessageLevel, 255);
  // A look-up that finds nothing gives null, and null is refused even at level 255, which would
  // otherwise open any area.
  EXPECT_FALSE(MayReadSubboard(nullptr, sysop));
}

}  // namespace
}  // namespace telmor
