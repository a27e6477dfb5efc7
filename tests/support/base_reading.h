// Reading a base of a fixture's BBS back through the host layer, for tests:
// the working directory is the BBS home while it is read, and back where it
// was after. A base that cannot be read is a failed assertion.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/area_list.h"
#include "host/host_context.h"
#include "host/members.h"
#include "host/message_base.h"
#include "host/system_config.h"
#include "support/bbs_fixture.h"
#include "support/status_support.h"

namespace telmor::test {

// Opens subboard `board` of the fixture and gives its base to `fn`.
template <typename Fn>
void WithBase(const BbsFixture& f, const std::string& board, Fn fn) {
  const std::string here = std::filesystem::current_path();
  ASSERT_EQ(chdir(f.home.c_str()), 0);
  {
    HostContext host;
    ASSERT_TRUE(host.LoadSystemConfig());
    AreaList list;
    Must(LoadSubboardList(list, host.Config()));
    BaseScope scope(host.Config(), list, board, kAllBaseFiles);
    ASSERT_TRUE(scope.Opened());
    fn(scope.Base());
  }
  ASSERT_EQ(chdir(here.c_str()), 0);
}

// The last-read pointer of `member` in subboard `board`; -1 where he is no
// member.
inline int32_t LastReadOf(const BbsFixture& f, const std::string& board,
                          const std::string& member = "FIRST CALLER") {
  int32_t v = -1;
  WithBase(f, board, [&](MessageBase& base) {
    MemberRecord m;
    if (Must(FindMember(base, member, m))) v = m.LastRead();
  });
  return v;
}

}  // namespace telmor::test
