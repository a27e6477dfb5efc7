// A remote caller whose line brings what no transfer expects: random bytes
// for ever in place of a sender, and signal keys (Ctrl-C, Ctrl-\, Ctrl-Z)
// at every moment of the hand-back from a cancelled transfer to the menu.
// The door gives up on the one and takes the others as keys: the caller is
// back at the menu, and the run ends through its normal shutdown.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/bbs_fixture.h"
#include "support/pty_program.h"

namespace telmor {
namespace {

namespace fs = std::filesystem;
using test::BbsFixture;
using test::PtyProgram;

void remote(BbsFixture& f, char protocol) {
  f.config.remote = true;
  f.config.speed_code = 5;
  f.config.ansi = true;
  f.defaults.TransferProtocol = protocol;
  f.AddBoard("GENERAL", 3, 0);
  f.Write();
}

// A repeatable stream of random bytes, in chunks.
struct Noise {
  uint32_t x;
  std::string operator()() {
    std::string chunk(1024, '\0');
    for (char& c : chunk) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return chunk;
  }
};

void ends_with_finished(const BbsFixture& f) {
  const std::string log = test::ReadFile(f.door + "/TELMOR1.LOG");
  EXPECT_NE(log.find("- "), std::string::npos) << log;
  EXPECT_NE(log.rfind("Finished\r\n\r\n"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(f.door + "/TELMOR1.@@@"));
}

TEST(HostileLine, EndlessRandomBytesEndEveryReceiverAndTheMenuReturns) {
  for (char protocol : {'X', 'Y', 'Z'}) {
    SCOPED_TRACE(std::string(1, protocol) + "modem");
    BbsFixture f;
    remote(f, protocol);
    PtyProgram p(test::BinPath("telmor"), {}, f.door, f.Env());
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitFor("Your choice:"));
    p.Send("u");
    ASSERT_TRUE(p.WaitFor("Send your reply packet now?"));
    p.Send("n");
    ASSERT_TRUE(p.WaitFor("Transfer Now..."));
    const int ms = p.FloodUntil(Noise{static_cast<uint32_t>(protocol) * 2654435761u},
                                "transfer failed", 30000);
    ASSERT_NE(ms, -1) << "no end within 30 s\n" << p.PlainOutput();
    EXPECT_LT(ms, 10000);
    // The outcome stays on his screen until a key.
    ASSERT_TRUE(p.WaitFor("Press a key to go on.", 10000)) << p.PlainOutput();
    p.Send(" ");
    ASSERT_TRUE(p.WaitFor("Your choice:", 10000)) << p.PlainOutput();
    p.Send("\x1b");
    EXPECT_EQ(p.Wait(), 0) << p.PlainOutput();
    ends_with_finished(f);
    const std::string log = test::ReadFile(f.door + "/TELMOR1.LOG");
    EXPECT_EQ(log.find("* "), std::string::npos) << log;  // nothing was received
  }
}

// The caller's program cancels a ZMODEM transfer (the standard eight CAN),
// and a signal key follows at every moment of the hand-back to the menu: a
// sweep of delays after the cancel, one key every 15 ms for 0.9 s, which
// covers the half second in which the line goes back to the console's
// modes. None of them ends or stops the door: the menu answers Esc, the
// run ends with exit code 0 and the log with "Finished".
TEST(HostileLine, SignalKeysThroughoutTheHandBackAfterACancelNeverEndTheDoor) {
  struct Case {
    const char* name;
    char choice;  // the main menu's key
    const char* question;
  } cases[] = {
      {"upload", 'u', "Send your reply packet now?"},
      {"download", 'd', "Receive your packet now?"},
  };
  const std::string cancel = std::string(8, '\x18') + std::string(8, '\b');
  for (const auto& c : cases) {
    for (const char* key : {"\x03", "\x1c", "\x1a"}) {
      SCOPED_TRACE(std::string(c.name) + " then key " + std::to_string(key[0]));
      BbsFixture f;
      remote(f, 'Z');
      PtyProgram p(test::BinPath("telmor"), {}, f.door, f.Env());
      ASSERT_TRUE(p.Start());
      ASSERT_TRUE(p.WaitFor("Your choice:"));
      p.Send(std::string(1, c.choice));
      ASSERT_TRUE(p.WaitFor(c.question));
      p.Send("n");
      ASSERT_TRUE(p.WaitFor("Begin Your Zmodem Transfer Now..."));
      p.Send(cancel);
      for (int at_ms = 0; at_ms <= 900; at_ms += 15) {
        p.Send(key);
        p.WaitFor("\x01never shown", 15);  // collects the door's output meanwhile
      }
      ASSERT_TRUE(p.WaitFor("Zmodem transfer failed - 3")) << p.PlainOutput();
      // The outcome stays until a key; the key is one of the same (if the
      // sweep's keys ended the wait already, the menu takes it).
      ASSERT_TRUE(p.WaitFor("Press a key to go on.")) << p.PlainOutput();
      p.Send(key);
      ASSERT_TRUE(p.WaitFor("Your choice:")) << p.PlainOutput();
      p.Send(key);
      p.Send("\x1b");
      EXPECT_EQ(p.Wait(), 0) << p.PlainOutput();
      ends_with_finished(f);
    }
  }
}

}  // namespace
}  // namespace telmor
