// Bases to post into: GEN and MAIL on drive T:, a user file with a few
// users, and helpers to post and read messages back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/base_check.h"
#include "host/deletion.h"
#include "host/message_area_fixture.h"
#include "host/message_store.h"
#include "host/posting.h"
#include "import/mailbox.h"
#include "writers/host_writers.h"
#include "support/status_support.h"

namespace telmor::test {

class PostingFixture : public MessageAreaTest {
 protected:
  // Subboards GEN (conference 1) and MAIL (conference 2), both bases empty
  // unless `gen` is given; members are added before the messages.
  void Lay(const BaseHeader& gen = {}, const std::vector<std::string>& gen_members = {},
           const std::vector<MessageSpec>& gen_messages = {}) {
    conferences_ = WriteSubboardFile(SubboardPath(), {Area("GEN"), Area("MAIL")});
    ASSERT_EQ(conferences_.size(), 2u);
    ASSERT_FALSE(WriteUserFile(dir_ / "DATA/USER.SL2", users_).empty());
    BaseWriter w;
    ASSERT_TRUE(w.Create(Stem("GEN"), gen));
    for (const auto& m : gen_members) w.AddMember(m);
    for (const auto& m : gen_messages) ASSERT_NE(w.AddMessage(m), 0);
    w.Close();
    ASSERT_TRUE(w.Create(Stem("MAIL")));
    w.Close();
    Must(LoadSubboardList(list_, sys_));
    ASSERT_TRUE(user_file_.OpenUserFile(sys_));
  }
  void TearDown() override {
    user_file_.CloseUserFile();
    MessageAreaTest::TearDown();
  }
  void Use(const std::string& board) {
    ASSERT_TRUE(Must(OpenMessageBase(base_, sys_, list_, board, kAllBaseFiles)));
  }

  // Posts a message of the given lines; the header comes back filled in.
  int32_t Post(MessageHeader& h, const std::vector<std::string>& lines, int32_t reference = 0) {
    LineList list;
    for (const auto& l : lines) AppendLine(list, l);
    if (h.from.empty()) h.from = "ALICE";
    h.date = {91, 3, 15};
    h.hour = 14;
    h.minute = 30;
    return Must(PostMessage(base_, list, h, reference));
  }
  int32_t Post(const std::string& to, const std::string& subject, int32_t reference = 0) {
    MessageHeader h;
    h.to = to;
    h.subject = subject;
    return Post(h, {"Text of " + subject}, reference) != 0 ? h.number : 0;
  }
  MessageHeader Read(int32_t number) {
    MessageHeader h;
    EXPECT_NE(Must(ReadHeaderByNumber(base_, h, HeaderIndex::kNumber, number, 0)), 0) << number;
    return h;
  }
  bool Exists(int32_t number) {
    MessageHeader h;
    return Must(ReadHeaderByNumber(base_, h, HeaderIndex::kNumber, number, 0)) != 0;
  }
  MemberRecord Member(const std::string& name) {
    MemberRecord m;
    EXPECT_NE(Must(FindMember(base_, name, m)), 0) << name;
    return m;
  }
  // The integrity check of a base, which is closed for it.
  std::vector<std::string> Check(const std::string& board) {
    CloseMessageBase(base_);
    return CheckMessageBase(BaseFilesFor(Stem(board)));
  }

  std::vector<UserSpec> users_ = {{"SYSOP", 255, 255, 0}, {"ALICE", 20, 20, 0},
                                  {"BOB", 20, 20, 0},     {"CAROL", 5, 5, 0},
                                  {"MODDY", 5, 5, 0}};
  std::vector<int32_t> conferences_;
  UserFile user_file_;
};

}  // namespace telmor::test
