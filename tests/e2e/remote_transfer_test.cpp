// A remote caller on the line: the question before the transfer, ZMODEM
// with lrzsz at the caller's end, and the hang-up.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/members.h"
#include "host/message_base.h"
#include "support/base_reading.h"
#include "support/bbs_fixture.h"
#include "support/pty_program.h"
#include "support/qwk_reply.h"
#include "support/run_program.h"
#include "support/status_support.h"

namespace telmor {
namespace {

namespace fs = std::filesystem;
using test::BbsFixture;
using test::LastReadOf;
using test::WithBase;
using test::PtyProgram;

void remote(BbsFixture& f, char protocol = 'Z') {
  f.config.remote = true;
  f.config.speed_code = 5;
  f.config.ansi = true;
  f.defaults.TransferProtocol = protocol;
}

uint8_t counter(const BbsFixture& f) {
  std::string raw = test::ReadFile(f.door + "/TELMOR.USR");
  if (raw.size() < 2 * kUserSettingsSize) return 0;
  return ParseUserSettings(Bytes(raw.begin() + kUserSettingsSize, raw.begin() + 2 * kUserSettingsSize))
      .PacketCounter;
}

TEST(RemoteTransfer, ZmodemDownloadToRzMovesPointersAndCounter) {
  BbsFixture f;
  remote(f);
  f.AddBoard("GENERAL", 6, 1);
  f.Write();
  fs::create_directories(f.root / "CALLER");
  PtyProgram p(test::BinPath("telmor"), {"--download"}, f.door, f.Env());
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor("Receive your packet now?")) << p.PlainOutput();
  p.Send("n");
  ASSERT_TRUE(p.WaitFor("Begin Your Zmodem Transfer Now...")) << p.PlainOutput();
  EXPECT_EQ(p.RelayWith({"rz", "-b", "-y"}, f.root / "CALLER"), 0);
  EXPECT_EQ(p.Wait(), 0);
  const std::string got = f.root / "CALLER/MYBBS1.QWK";
  ASSERT_TRUE(test::FileExists(got)) << p.PlainOutput();
  EXPECT_EQ(test::RunProgram("/usr/bin/unzip", {"-tq", got}).code, 0);
  EXPECT_EQ(counter(f), 2);
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 6);
  std::string log = test::ReadFile(f.door + "/TELMOR1.LOG");
  EXPECT_NE(log.find("  Proto: Zmodem\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("* "), std::string::npos) << log;
  EXPECT_NE(log.find("  Sent : MYBBS1.QWK\r\n"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(f.door + "/TELMOR1.@@@"));
}

// How the archiver packed the received packet's MESSAGES.DAT, as Info-ZIP
// names the deflate level ("Defl:X" maximal, "Defl:N" normal).
std::string messages_method(const std::string& archive) {
  std::string listing = test::RunProgram("/usr/bin/unzip", {"-v", archive}).out;
  size_t at = listing.find("Defl:");
  return at == std::string::npos ? listing : listing.substr(at, 6);
}

// A slow line gets the smallest archive; a fast one the quicker normal level.
TEST(RemoteTransfer, TheArchiveLevelFollowsTheLine) {
  const struct {
    uint8_t speed_code;
    const char* method;
  } cases[] = {{2, "Defl:X"}, {5, "Defl:X"}, {7, "Defl:N"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.speed_code));
    BbsFixture f;
    remote(f);
    f.config.speed_code = c.speed_code;
    f.AddBoard("GENERAL", 6, 1);
    f.Write();
    fs::create_directories(f.root / "CALLER");
    PtyProgram p(test::BinPath("telmor"), {"--download"}, f.door, f.Env());
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitFor("Receive your packet now?")) << p.PlainOutput();
    p.Send("n");
    ASSERT_TRUE(p.WaitFor("Begin Your Zmodem Transfer Now...")) << p.PlainOutput();
    EXPECT_EQ(p.RelayWith({"rz", "-b", "-y"}, f.root / "CALLER"), 0);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(messages_method(f.root / "CALLER/MYBBS1.QWK"), c.method);
  }
}

// Every protocol in both directions, with lrzsz at the caller's end. An
// XMODEM receiver pads the file to a multiple of 128 bytes with 1Ah: the
// reply packet still unpacks.
TEST(RemoteTransfer, EveryProtocolCarriesThePacketAndTheReply) {
  struct Case {
    char protocol;
    std::vector<std::string> receive;  // the caller's receiver
    std::vector<std::string> send;     // the caller's sender
  } cases[] = {
      {'X', {"rx", "-b", "-c", "MYBBS1.QWK"}, {"sx", "-b", "MYBBS.REP"}},
      {'Y', {"rb", "-b", "-y"}, {"sb", "-b", "MYBBS.REP"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.protocol));
    BbsFixture f;
    remote(f, c.protocol);
    f.AddBoard("GENERAL", 4, 1);
    f.Write();
    const std::string caller = f.root / "CALLER";
    fs::create_directories(caller);
    {
      PtyProgram p(test::BinPath("telmor"), {"--download"}, f.door, f.Env());
      ASSERT_TRUE(p.Start());
      ASSERT_TRUE(p.WaitFor("Receive your packet now?"));
      p.Send("n");
      ASSERT_TRUE(p.WaitFor(std::string("Begin Your ") + c.protocol + "modem Transfer Now..."));
      EXPECT_EQ(p.RelayWith(c.receive, caller), 0);
      EXPECT_EQ(p.Wait(), 0);
      const std::string got = caller + "/MYBBS1.QWK";
      ASSERT_TRUE(test::FileExists(got)) << p.PlainOutput();
      EXPECT_NE(test::RunProgram("/usr/bin/unzip", {"-Z1", got}).out.find("MESSAGES.DAT"),
                std::string::npos);
      EXPECT_EQ(counter(f), 2);
      EXPECT_EQ(LastReadOf(f, "GENERAL"), 4);
    }
    test::QwkReply r;
    r.conference = 1;
    r.subject = "Sent by " + std::string(1, c.protocol) + "modem";
    r.lines = {"One line."};
    ASSERT_TRUE(test::WriteReplyArchive(caller, caller + "/MYBBS.REP", "MYBBS", {r}));
    {
      PtyProgram p(test::BinPath("telmor"), {"--upload"}, f.door, f.Env());
      ASSERT_TRUE(p.Start());
      ASSERT_TRUE(p.WaitFor("Send your reply packet now?"));
      p.Send("n");
      ASSERT_TRUE(p.WaitFor("Transfer Now..."));
      EXPECT_EQ(p.RelayWith(c.send, caller), 0);
      EXPECT_EQ(p.Wait(), 0);
      int32_t count = 0;
      WithBase(f, "GENERAL", [&](MessageBase& base) { count = base.header.message_count; });
      EXPECT_EQ(count, 5) << p.PlainOutput();
    }
  }
}

TEST(RemoteTransfer, QuitAtTheQuestionMovesNothing) {
  BbsFixture f;
  remote(f);
  f.AddBoard("GENERAL", 3, 0);
  f.Write();
  PtyProgram p(test::BinPath("telmor"), {"--download"}, f.door, f.Env());
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor("Receive your packet now?"));
  p.Send("q");
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_NE(p.PlainOutput().find("The packet was not sent."), std::string::npos) << p.PlainOutput();
  EXPECT_EQ(test::ReadFile(f.door + "/TELMOR.USR").size(), kUserSettingsSize);
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 0);
}

TEST(RemoteTransfer, ACutLineMovesNothingAndLogsTheAbort) {
  BbsFixture f;
  remote(f);
  f.AddBoard("GENERAL", 3, 0);
  f.Write();
  PtyProgram p(test::BinPath("telmor"), {"--download"}, f.door, f.Env());
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor("Receive your packet now?"));
  p.Send("n");
  ASSERT_TRUE(p.WaitFor("Begin Your Zmodem Transfer Now..."));
  p.HangUp();  // the caller's modem drops before any receiver answers
  EXPECT_EQ(p.Wait(), 0);
  std::string log = test::ReadFile(f.door + "/TELMOR1.LOG");
  EXPECT_NE(log.find("? "), std::string::npos) << log;
  EXPECT_NE(log.find("Abort: "), std::string::npos) << log;
  EXPECT_NE(log.find("- "), std::string::npos) << log;
  EXPECT_EQ(test::ReadFile(f.door + "/TELMOR.USR").size(), kUserSettingsSize);
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 0);
}

// A port that cannot be used (no such device, a directory, a plain file, a
// device that is no terminal) ends the transfer before it starts: the line
// says so on the screen, which the sysop's local screen shows too, the log
// says why, nothing is moved, and a plain file named by mistake keeps its
// contents.
TEST(RemoteTransfer, AnUnusablePortFailsToInitOnTheScreenAndInTheLog) {
  struct Case {
    const char* what;
    const char* option;
    std::string device;  // "" = a plain file in the scratch directory
    const char* reason;
  } cases[] = {
      {"no such device", "--download", "/nonexistent/ttyS9", "No such file or directory"},
      {"a directory", "--download", "/", "Is a directory"},
      {"a plain file", "--download", "", "not a serial device"},
      {"no terminal", "--download", "/dev/null", "not a serial device"},
      {"an upload", "--upload", "/nonexistent/ttyS9", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFixture f;
    remote(f);
    f.AddBoard("GENERAL", 3, 0);
    f.Write();
    const std::string plain = f.root / "not-a-port";
    test::WriteFile(plain, "keep me");
    const std::string device = c.device.empty() ? plain : c.device;
    const std::string screen_file = f.root / "local-screen";
    auto env = f.Env();
    env["TELMOR_COM1"] = device;
    env["TELMOR_LOCAL_SCREEN"] = screen_file;
    PtyProgram p(test::BinPath("telmor"), {c.option}, f.door, env);
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitFor("now?")) << p.PlainOutput();
    p.Send("n");
    EXPECT_EQ(p.Wait(), 0);
    const std::string failed = "Failed to Init the Com Port - 9";
    EXPECT_NE(p.PlainOutput().find("Transfer Now...\r\n\r\n" + failed + "\r\n"), std::string::npos)
        << p.PlainOutput();
    EXPECT_NE(test::StripAnsi(test::ReadFile(screen_file)).find(failed), std::string::npos);
    const std::string log = test::ReadFile(f.door + "/TELMOR1.LOG");
    EXPECT_NE(log.find("! 21:05:03  " + failed + " (" + device + ": " + c.reason + ")\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Proto: "), std::string::npos) << log;
    EXPECT_NE(log.find("Finished"), std::string::npos) << log;
    EXPECT_EQ(test::ReadFile(plain), "keep me");
    EXPECT_EQ(test::ReadFile(f.door + "/TELMOR.USR").size(), kUserSettingsSize);
    EXPECT_EQ(LastReadOf(f, "GENERAL"), 0);
  }
}

// The caller's program gives up with the standard cancel, and his keys go
// on arriving as the door takes its menu back: the line goes from the
// transfer's modes to the console's raw ones in one step, so nothing is
// echoed back to him and a Ctrl-C is a key, not a signal.
TEST(RemoteTransfer, AfterACancelledTransferNothingEchoesAndCtrlCIsAKey) {
  BbsFixture f;
  remote(f);
  f.AddBoard("GENERAL", 3, 0);
  f.Write();
  PtyProgram p(test::BinPath("telmor"), {}, f.door, f.Env());
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor("Your choice:"));
  p.Send("d");
  ASSERT_TRUE(p.WaitFor("Receive your packet now?"));
  p.Send("n");
  ASSERT_TRUE(p.WaitFor("Begin Your Zmodem Transfer Now..."));
  const std::string cancel = std::string(8, '\x18') + std::string(8, '\b');
  p.Send(cancel);
  ASSERT_TRUE(p.WaitFor("Zmodem transfer failed - 3")) << p.PlainOutput();
  const size_t after = p.Output().size();
  p.Send(cancel);
  // The outcome stays until a key: Ctrl-C is one.
  ASSERT_TRUE(p.WaitFor("Press a key to go on.")) << p.PlainOutput();
  p.Send("\x03");
  ASSERT_TRUE(p.WaitFor("Your choice:")) << p.PlainOutput();
  const std::string tail = p.Output().substr(after);
  EXPECT_EQ(tail.find('\x18'), std::string::npos);
  EXPECT_EQ(tail.find("^X"), std::string::npos);
  EXPECT_EQ(tail.find("^H"), std::string::npos);
  EXPECT_EQ(tail.find("^C"), std::string::npos);
  p.Send("\x1b");
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_NE(test::ReadFile(f.door + "/TELMOR1.LOG").find("Finished"), std::string::npos);
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 0);
}

// The same packet sent twice: posted once, and the second upload says how
// many replies it skipped.
TEST(RemoteTransfer, ZmodemUploadFromSzIsImportedOnce) {
  BbsFixture f;
  remote(f);
  f.AddBoard("GENERAL", 2, 0);
  f.Write();
  const std::string out = f.root / "CALLER";
  fs::create_directories(out);
  test::QwkReply r;
  r.conference = 1;
  r.to = "SYSOP";
  r.subject = "Uploaded by zmodem";
  r.reference = 2;
  r.lines = {"A reply that came over the line."};
  test::QwkReply second = r;
  second.subject = "And another";
  ASSERT_TRUE(test::WriteReplyArchive(out, out + "/mybbs.rep", "MYBBS", {r, second}));
  for (int upload = 1; upload <= 2; ++upload) {
    SCOPED_TRACE(upload);
    PtyProgram p(test::BinPath("telmor"), {"--upload"}, f.door, f.Env());
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitFor("Send your reply packet now?")) << p.PlainOutput();
    p.Send("n");
    ASSERT_TRUE(p.WaitFor("Begin Your Zmodem Transfer Now..."));
    EXPECT_EQ(p.RelayWith({"sz", "-b", "mybbs.rep"}, out), 0);
    EXPECT_EQ(p.Wait(), 0);
    int32_t count = 0;
    WithBase(f, "GENERAL", [&](MessageBase& base) { count = base.header.message_count; });
    EXPECT_EQ(count, 4) << p.PlainOutput();
    const size_t skipped = p.PlainOutput().find("2 replies were already posted and were skipped");
    EXPECT_EQ(skipped != std::string::npos, upload == 2) << p.PlainOutput();
  }
  std::string log = test::ReadFile(f.door + "/TELMOR1.LOG");
  EXPECT_NE(log.find("Rcvd : "), std::string::npos) << log;
  EXPECT_NE(log.find("2 replies were already posted and were skipped"), std::string::npos) << log;
}

TEST(RemoteTransfer, YesHangsUpAfterTheCountdown) {
  BbsFixture f;
  remote(f);
  f.AddBoard("GENERAL", 2, 0);
  f.Write();
  fs::create_directories(f.root / "CALLER");
  PtyProgram p(test::BinPath("telmor"), {}, f.door, f.Env());
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor("Your choice:"));
  p.Send("d");
  ASSERT_TRUE(p.WaitFor("Receive your packet now?"));
  p.Send("y");
  ASSERT_TRUE(p.WaitFor("Begin Your Zmodem Transfer Now..."));
  EXPECT_EQ(p.RelayWith({"rz", "-b", "-y"}, f.root / "CALLER"), 0);
  EXPECT_TRUE(p.WaitFor("Hanging up in 10 seconds", 5000)) << p.PlainOutput();
  EXPECT_TRUE(p.WaitFor("  1", 12000)) << p.PlainOutput();
  EXPECT_EQ(p.Wait(15000), 0);  // the line drops and the run ends on its own
  EXPECT_EQ(counter(f), 2);
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 2);
  // What the door says after the hang-up goes nowhere, and never into a file
  // it opens afterwards.
  EXPECT_EQ(test::ReadFile(f.door + "/TELMOR.USR").size(), 2 * kUserSettingsSize);
  for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
    std::string raw = test::ReadFile(f.home + "/MSGS/GENERAL" + ext);
    EXPECT_EQ(raw.find("Updating"), std::string::npos) << ext;
  }
  auto check = test::RunProgram(test::BinPath("telmor-sysop"), {"check", f.home + "/MSGS/GENERAL"});
  EXPECT_EQ(check.code, 0) << check.out;
  std::string log = test::ReadFile(f.door + "/TELMOR1.LOG");
  EXPECT_EQ(log.find("Updating"), std::string::npos) << log;
  EXPECT_NE(log.find("Finished"), std::string::npos);
}

}  // namespace
}  // namespace telmor
