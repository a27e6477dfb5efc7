/*
 * Checks a binary search tree kept in a file of fixed-size records, where a header holds root and
 * count and each record holds its left and right links as record numbers. The fixture builds a
 * tree by inserting names in a given order, and helpers render its shape or its key order as text
 * for comparison. Searches, inserts, deletes and walks then run against that file, including on
 * links damaged on purpose. Unchanged files are proved by comparing their full contents, and a
 * lock depth of 0 shows that an operation released its lock. A test that builds more than one tree
 * must close the shared file before the next Build.
 */
#include "host/tree_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/system_config.h"
#include "support/file_faults.h"
#include "support/scratch.h"
#include "writers/host_writers.h"
#include "support/status_support.h"

namespace telmor {
namespace {

using test::ScratchDir;

constexpr uint16_t kSize = 48;

class TreeIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_ / "TREE.SL2"; }

  // A tree file built by inserting the names in this order.
  void Build(const std::vector<std::string>& names) {
    std::vector<Bytes> records;
    for (const std::string& n : names) records.push_back(NameKeyRecord(kSize, n));
    if (names.empty()) ASSERT_TRUE(CreateSharedFile(path_, kSize, kTreeDataStart));
    else ASSERT_EQ(WriteTreeFile(path_, kSize, records).size(), names.size());
    AssignShared(f_, "TREE.SL2", path_);
    ASSERT_TRUE(Must(OpenShared(f_)));
  }
  std::string NameOf(int32_t n) {
    Bytes r(kSize, 0);
    Must(ReadRecord(f_, n, r.data()));
    return GetText(r, kNameKeyOffset, kNameKeyWidth);
  }
  // Gives the record number, or 0 if the name is absent. The result code has to be checked because
  // a missed search also fills in found, with the last record visited.
  int32_t Find(const std::string& name) {
    Bytes key = NameKeyRecord(kSize, name);
    TreeSearchResult r = Must(TreeSearch(f_, key.data(), CompareNames));
    return r.result == 1 ? r.found : 0;
  }
  // The shape of the subtree at n: NAME, or NAME(left,right) with "-" for
  // an empty side. Bounded by the record count.
  std::string Shape(int32_t n, int depth = 0) {
    if (n == 0) return "-";
    // A sound tree is never deeper than its record count, so going beyond that means a cycle. The
    // mark "!" makes the comparison fail instead of recursing forever.
    if (depth > Must(RecordCount(f_)) || n < 0 || n > Must(RecordCount(f_))) return "!";
    Bytes r(kSize, 0);
    Must(ReadRecord(f_, n, r.data()));
    std::string name = GetText(r, kNameKeyOffset, kNameKeyWidth);
    int32_t l = GetI32(r, kNodeLeft), rt = GetI32(r, kNodeRight);
    if (l == 0 && rt == 0) return name;
    return name + "(" + Shape(l, depth + 1) + "," + Shape(rt, depth + 1) + ")";
  }
  std::string Walk() {
    std::string out;
    Must(TreeWalk(f_, [&](int32_t, const Bytes& r) {
      out += GetText(r, kNameKeyOffset, kNameKeyWidth) + " ";
      return true;
    }));
    return out;
  }
  // Overwrites a single link in place; side is the byte offset of the left or right link. Nothing
  // else is adjusted, which is how the tests damage a tree.
  void SetLink(int32_t n, size_t side, int32_t to) {
    Bytes r(kSize, 0);
    Must(ReadRecord(f_, n, r.data()));
    PutI32(r, side, to);
    Must(WriteRecord(f_, n, r.data()));
  }

  ScratchDir dir_;
  std::string path_;
  SharedFile f_;
};

TEST(CompareNames, ByteOrderShorterFirstNoCaseFolding) {
  // The result says where the key stands relative to the record: 0 below, 1 equal, 2 above. Byte
  // 0x82 is 130 and sorts after 'z' (122); as a signed char it would be negative and sort before
  // it.
  struct Case {
    const char* key;
    const char* record;
    uint8_t expect;
  } cases[] = {
      {"ABC", "ABC", 1}, {"AB", "ABC", 0},  {"ABC", "AB", 2}, {"ABD", "ABC", 2},
      {"ABB", "ABC", 0}, {"abc", "ABC", 2}, {"", "", 1},      {"", "A", 0},
      {"\x82", "z", 2},  // byte codes, unsigned
  };
  for (const Case& c : cases) {
    Bytes k = NameKeyRecord(kSize, c.key), r = NameKeyRecord(kSize, c.record);
    EXPECT_EQ(CompareNames(k.data(), r.data()), c.expect) << c.key << " vs " << c.record;
  }
  // A stored length beyond the field counts as 25 characters.
  Bytes k = NameKeyRecord(kSize, std::string(25, 'A'));
  Bytes r = NameKeyRecord(kSize, std::string(25, 'A'));
  // The length byte claims 200 characters. Without the limit of 25 the comparison would run past
  // the name field.
  r[kNameKeyOffset] = 200;
  EXPECT_EQ(CompareNames(k.data(), r.data()), 1);
}

TEST_F(TreeIndexTest, InsertIntoAnEmptyTreeMakesTheRoot) {
  Build({});
  Bytes r = NameKeyRecord(kSize, "MIKE");
  // Passing 0 leaves the choice of record number to the insert, which returns the number it used.
  int32_t n = Must(TreeInsert(f_, r.data(), CompareNames, 0));
  EXPECT_EQ(n, 1);
  TreeHeader h = Must(ReadTreeHeader(f_));
  EXPECT_EQ(h.root, 1);
  EXPECT_EQ(h.count, 1);
  EXPECT_EQ(Shape(h.root), "MIKE");
  EXPECT_EQ(Find("MIKE"), 1);
}

TEST_F(TreeIndexTest, InsertWithAGivenRecordNumberUsesIt) {
  Build({"MIKE"});
  Bytes r = NameKeyRecord(kSize, "ALICE");
  // Record 5 is used although the tree has only one record so far. ALICE sorts before MIKE and
  // becomes its left child.
  EXPECT_EQ(Must(TreeInsert(f_, r.data(), CompareNames, 5)), 5);
  EXPECT_EQ(NameOf(5), "ALICE");
  EXPECT_EQ(Shape(Must(TreeRoot(f_))), "MIKE(ALICE,-)");
}

TEST_F(TreeIndexTest, InsertOfAPresentKeyChangesNothingAndReturnsTheStoredRecord) {
  Build({"MIKE", "ALICE"});
  Bytes stored(kSize, 0);
  Must(ReadRecord(f_, 2, stored.data()));
  // This byte is changed only on disk, so finding it in the caller's buffer later proves that the
  // insert copied the stored record back.
  stored[40] = 0x5A;
  Must(WriteRecord(f_, 2, stored.data()));
  std::string before = test::ReadFile(path_);
  Bytes r = NameKeyRecord(kSize, "ALICE");
  // Here 0 means that nothing was inserted.
  EXPECT_EQ(Must(TreeInsert(f_, r.data(), CompareNames, 0)), 0);
  EXPECT_EQ(test::ReadFile(path_), before);
  EXPECT_EQ(r[40], 0x5A);
  EXPECT_EQ(f_.lock_depth, 0);
}

TEST_F(TreeIndexTest, DeleteOfAnAbsentKeyChangesNothingNotEvenTheHeader) {
  Build({"MIKE", "ALICE", "TOM"});
  std::string before = test::ReadFile(path_);
  Bytes k = NameKeyRecord(kSize, "ZED");
  Must(TreeDelete(f_, k.data(), CompareNames));
  EXPECT_EQ(test::ReadFile(path_), before);
  EXPECT_EQ(f_.lock_depth, 0);
}

TEST_F(TreeIndexTest, DeleteRelinksTheTree) {
  // With two children, the removed node is replaced by its predecessor, the rightmost node of its
  // left subtree. Removing M from M(C(A,H(F,-)),T) picks H: its left child F moves up to become
  // C's right child, and H takes over C and T, giving H(C(A,F),T). If the left child has no right
  // child, it is itself the predecessor and keeps its own left side.
  struct Case {
    const char* name;
    std::vector<std::string> inserts;
    const char* remove;
    const char* before;
    const char* after;
  } cases[] = {
      {"the only node", {"M"}, "M", "M", "-"},
      {"a leaf that is its parent's right child", {"M", "C", "T"}, "T", "M(C,T)", "M(C,-)"},
      {"a leaf that is its parent's left child", {"M", "C", "T"}, "C", "M(C,T)", "M(-,T)"},
      {"one child on the left", {"M", "C", "A"}, "C", "M(C(A,-),-)", "M(A,-)"},
      {"one child on the right", {"M", "C", "E"}, "C", "M(C(-,E),-)", "M(E,-)"},
      {"the root with one child", {"M", "T", "W"}, "M", "M(-,T(-,W))", "T(-,W)"},
      {"two children, the left child has no right child", {"M", "C", "T", "A"}, "M",
       "M(C(A,-),T)", "C(A,T)"},
      {"two children, the predecessor lies deeper", {"M", "C", "T", "A", "H", "F"}, "M",
       "M(C(A,H(F,-)),T)", "H(C(A,F),T)"},
      {"two children below the root", {"M", "C", "T", "A", "E", "D"}, "C",
       "M(C(A,E(D,-)),T)", "M(A(-,E(D,-)),T)"},
      {"two children, predecessor two steps right", {"M", "C", "A", "E", "G", "T"}, "M",
       "M(C(A,E(-,G)),T)", "G(C(A,E),T)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.inserts);
    ASSERT_EQ(Shape(Must(TreeRoot(f_))), c.before);
    Bytes k = NameKeyRecord(kSize, c.remove);
    // The record number must be taken before the delete, because afterwards the name can no longer
    // be found.
    int32_t gone = Find(c.remove);
    Bytes old(kSize, 0);
    Must(ReadRecord(f_, gone, old.data()));
    Must(TreeDelete(f_, k.data(), CompareNames));
    EXPECT_EQ(Shape(Must(TreeRoot(f_))), c.after);
    EXPECT_EQ(Must(ReadTreeHeader(f_)).count, static_cast<int32_t>(c.inserts.size()) - 1);
    EXPECT_EQ(Find(c.remove), 0);
    Bytes now(kSize, 0);
    Must(ReadRecord(f_, gone, now.data()));
    // Equality also shows that nodes are relinked, not overwritten with the predecessor's data.
    EXPECT_EQ(now, old);  // the unlinked record itself is left for FreeRecord
    EXPECT_EQ(f_.lock_depth, 0);
    CloseShared(f_);
  }
}

TEST_F(TreeIndexTest, AscendingInsertsBuildARightChainAndTheLastKeyReadsEveryRecord) {
  std::vector<std::string> names;
  for (char c = 'A'; c <= 'J'; ++c) names.push_back(std::string(1, c));
  Build(names);
  // The tree does not rebalance itself, so sorted input degrades it to a list.
  EXPECT_EQ(Shape(Must(TreeRoot(f_))), "A(-,B(-,C(-,D(-,E(-,F(-,G(-,H(-,I(-,J)))))))))");
  // Counting starts after Shape, which reads records itself.
  test::ScriptedFaults counter;
  test::FaultGuard guard(counter);
  EXPECT_EQ(Find("J"), 10);
  EXPECT_EQ(counter.Count(FileOp::kRead), 1 + 10);  // the tree header, then one read per level
  EXPECT_EQ(Walk(), "A B C D E F G H I J ");
}

TEST_F(TreeIndexTest, SearchTellsWhereAMissingKeyWouldHang) {
  Build({"M", "C", "T"});
  // On a miss, found and parent both name the last record visited, and result tells the side: 0
  // left, 2 right. For "D" the path is M, then left to C, whose right side is empty, so the answer
  // is 2, 2, 2. On a hit parent is the real parent, or 0 for the root.
  struct Case {
    const char* key;
    int32_t found, parent;
    uint8_t result;
  } cases[] = {
      {"M", 1, 0, 1}, {"T", 3, 1, 1}, {"A", 2, 2, 0}, {"D", 2, 2, 2}, {"Z", 3, 3, 2},
  };
  for (const Case& c : cases) {
    Bytes k = NameKeyRecord(kSize, c.key);
    TreeSearchResult r = Must(TreeSearch(f_, k.data(), CompareNames));
    EXPECT_EQ(r.found, c.found) << c.key;
    EXPECT_EQ(r.parent, c.parent) << c.key;
    EXPECT_EQ(r.result, c.result) << c.key;
  }
  CloseShared(f_);
  Build({});
  Bytes k = NameKeyRecord(kSize, "M");
  TreeSearchResult r = Must(TreeSearch(f_, k.data(), CompareNames));
  EXPECT_EQ(r.found, 0);
  EXPECT_EQ(r.parent, 0);
}

TEST_F(TreeIndexTest, WalksInKeyOrderAndStopsWhenAsked) {
  Build({"M", "C", "T", "A", "H", "F", "W", "P"});
  EXPECT_EQ(Walk(), "A C F H M P T W ");
  int visited = 0;
  // The callback returns false on its third call (3 < 3), and no further record may be visited
  // after that.
  Must(TreeWalk(f_, [&](int32_t, const Bytes&) { return ++visited < 3; }));
  EXPECT_EQ(visited, 3);
}

TEST_F(TreeIndexTest, DamagedLinksEndSearchesAndWalksInsteadOfLooping) {
  // The expected walks show that a bad link is treated as an empty side: records still reachable
  // appear once each, in order. With -7 as C's left link, A is cut off and missing from the
  // output.
  struct Case {
    const char* name;
    int32_t node;
    size_t side;
    int32_t to;
    const char* walk;
  } cases[] = {
      // M(C(A,H),T): records M=1 C=2 T=3 A=4 H=5.
      {"a right link back to the root", 5, kNodeRight, 1, "A C H M T "},
      {"a left link back to itself", 4, kNodeLeft, 4, "A C H M T "},
      {"a link past the end of the file", 3, kNodeRight, 5000, "A C H M T "},
      {"a negative link", 2, kNodeLeft, -7, "C H M T "},
      {"a root past the end of the file", 0, 0, 777, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build({"M", "C", "T", "A", "H"});
    // Node 0 is no record; it marks the case that damages the root number in the header.
    if (c.node == 0) {
      TreeHeader h = Must(ReadTreeHeader(f_));
      h.root = c.to;
      Must(WriteTreeHeader(f_, h));
    } else {
      SetLink(c.node, c.side, c.to);
    }
    EXPECT_EQ(Walk(), c.walk);
    // A search that runs into the damage finds nothing, and nothing is
    // hung onto a damaged path.
    for (const char* key : {"B", "Z", "I", "AA"}) {
      // None of these keys is in the tree. With H linked back to the root, "I" goes M, C, H and
      // then M again, so the search must stop by itself.
      Bytes k = NameKeyRecord(kSize, key);
      TreeSearchResult r = Must(TreeSearch(f_, k.data(), CompareNames));
      EXPECT_NE(r.result, 1) << key;
    }
    CloseShared(f_);
  }
}

TEST_F(TreeIndexTest, ACycleOnASearchPathIsNotFoundAndTakesNoInsertOrDelete) {
  Build({"M", "C", "T", "A", "H"});
  SetLink(5, kNodeRight, 2);  // H.right -> C: a search for "J" goes round C, H, C, ...
  std::string before = test::ReadFile(path_);
  Bytes k = NameKeyRecord(kSize, "J");
  TreeSearchResult r = Must(TreeSearch(f_, k.data(), CompareNames));
  // Unlike an ordinary miss, a cycle reports no record at all, so there is no place offered for
  // hanging a new node.
  EXPECT_EQ(r.found, 0);
  EXPECT_NE(r.result, 1);
  Bytes rec = NameKeyRecord(kSize, "J");
  // The insert gives 0 here as it does for a present key, so 0 alone does not prove that the key
  // exists.
  EXPECT_EQ(Must(TreeInsert(f_, rec.data(), CompareNames, 0)), 0);
  EXPECT_EQ(test::ReadFile(path_), before);
  EXPECT_EQ(f_.lock_depth, 0);
  // The predecessor of C is searched along right links from A... made to
  // loop: deleting C must leave the file as it was.
  SetLink(4, kNodeRight, 4);
  before = test::ReadFile(path_);
  Bytes kc = NameKeyRecord(kSize, "C");
  // C itself is still found, through M. It has two children, so the delete needs the predecessor
  // and must give up on A's loop before it writes anything.
  Must(TreeDelete(f_, kc.data(), CompareNames));
  EXPECT_EQ(test::ReadFile(path_), before);
  EXPECT_EQ(f_.lock_depth, 0);
}

}  // namespace
}  // namespace telmor
