// What a Download or an Upload wrote stays on the caller's screen until he
// presses a key (or the menu's two minutes pass) before the main menu
// clears it; an unattended run, which leaves the door instead, goes on at
// once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "door/main_menu.h"
#include "host/host_context.h"
#include "platform/dos_path.h"
#include "platform/pick_menu.h"
#include "support/bbs_fixture.h"
#include "support/fake_channel.h"
#include "support/status_support.h"

namespace telmor {
namespace {

TEST(OutcomeHold, TheOutcomeStaysUntilAKeyUnlessTheRunIsUnattended) {
  const struct {
    const char* what;
    uint16_t choice;
    const char* notice;
  } choices[] = {
      {"upload without a reply archive", kMainUpload, "No .REP File found!"},
      {"download with nothing new", kMainDownload, "Please Wait While Exporting Messages..."},
  };
  const struct {
    const char* what;
    bool unattended;
    int64_t key_at_ms;   // < 0: no key comes
    int64_t waited_ms;   // how long the fake clock ran
  } runs[] = {
      {"at the menu, a key after 5 s", false, 5000, 5000},
      {"at the menu, no key", false, -1, int64_t{kMenuSeconds} * 1000},
      {"unattended", true, 5000, 0},
  };
  for (const auto& ch : choices) {
    for (const auto& run : runs) {
      SCOPED_TRACE(std::string(ch.what) + ", " + run.what);
      test::BbsFixture f;
      f.AddBoard("GENERAL", 0, 0);
      f.Write();
      const std::string here = CurrentDirectory();
      ASSERT_EQ(chdir(f.home.c_str()), 0);
      {
        HostContext host;
        ASSERT_TRUE(host.LoadSystemConfig());
        DoorState s;
        s.StartDirectory = f.door;
        s.WorkDirectory = "TELMOR1.@@@";
        s.config = f.door_config;
        s.settings = f.defaults;
        s.unattended = run.unattended;
        s.LastMenuAnswer = ch.choice;
        test::FakeConsole fake(false);
        if (run.key_at_ms >= 0) fake.KeysAt(run.key_at_ms, "x");
        const int64_t start = fake.Clock().MonotonicMs();
        Must(RunMenuChoice(host, s, ch.choice));
        const std::string& shown = fake.Written();
        const size_t notice = shown.find(ch.notice);
        ASSERT_NE(notice, std::string::npos) << shown;
        const bool held = !run.unattended;
        EXPECT_EQ(shown.find("Press a key to go on.", notice) != std::string::npos, held) << shown;
        const int64_t waited = fake.Clock().MonotonicMs() - start;
        EXPECT_GE(waited, run.waited_ms);
        EXPECT_LT(waited, run.waited_ms + 1000);
        // The key that ended the wait was taken: none is left for the menu.
        EXPECT_FALSE(CurrentConsole().KeyWaiting());
      }
      ASSERT_EQ(chdir(here.c_str()), 0);
    }
  }
}

}  // namespace
}  // namespace telmor
