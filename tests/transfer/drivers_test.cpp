// The drivers' closing pause: it holds a notice on the caller's screen
// before the main menu clears it, and an unattended run, which leaves the
// door instead, goes without it.
#include "transfer/drivers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/host_context.h"
#include "platform/dos_path.h"
#include "support/bbs_fixture.h"
#include "support/fake_channel.h"
#include "support/status_support.h"

namespace telmor {
namespace {

// One driver under test: a label for failure messages, the function to run and the text that must
// appear on the screen.
struct Driver {
  const char* what;
  Status (*run)(HostContext&, DoorState&);
  const char* notice;
};

// Names an archiver that is not there, so ArchiveAndSend ends in its error notice. It has the
// signature of Driver::run and can stand in the table beside a real driver.
Status archive_without_archiver(HostContext& host, DoorState& s) {
  s.ArchiverPath = s.StartDirectory + "/NO-PKZIP";
  EXPECT_TRUE(PrepareWorkDirectory(s));
  return ArchiveAndSend(host, s);
}

TEST(Drivers, ThePauseHoldsTheCallersScreenUnlessTheRunIsUnattended) {
  const Driver drivers[] = {
      {"upload without a reply archive", ReceiveAndImport, "No .REP File found!"},
      {"download whose archiver cannot start", archive_without_archiver, "Error Zipping "},
  };
  for (const Driver& d : drivers) {
    for (bool unattended : {false, true}) {
      SCOPED_TRACE(std::string(d.what) + (unattended ? ", unattended" : ", at the menu"));
      test::BbsFixture f;
      f.Write();
      // The current directory belongs to the whole process, so it is noted here and restored at
      // the end of each pass.
      const std::string here = CurrentDirectory();
      ASSERT_EQ(chdir(f.home.c_str()), 0);
      HostContext host;
      ASSERT_TRUE(host.LoadSystemConfig());
      DoorState s;
      s.StartDirectory = f.door;
      s.WorkDirectory = "TELMOR1.@@@";
      s.config = f.door_config;
      s.settings = f.defaults;
      s.unattended = unattended;
      // Made anew for each pass, before the driver runs, so the text and the sleep time counted
      // below belong to that run alone.
      test::FakeConsole fake(false);
      Must(d.run(host, s));
      EXPECT_NE(fake.Written().find(d.notice), std::string::npos) << fake.Written();
      // The notice is expected in both modes; only the pause differs, 200 ms at the menu and none
      // when unattended.
      EXPECT_EQ(fake.Clock().SleptMs(), unattended ? 0 : 200);
      RemoveWorkDirectory(s);
      ASSERT_EQ(chdir(here.c_str()), 0);
    }
  }
}

}  // namespace
}  // namespace telmor
