// Our engine against Debian's lrzsz, for every protocol in both directions,
// over a socket pair and over a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <algorithm>
#include <thread>

#include "interop_serial/lrzsz_link.h"
#include "platform/serial/serial_service.h"
#include "support/scratch.h"

namespace telmor::test {
namespace {

using serial::LogEvent;
using serial::Protocol;
namespace fs = std::filesystem;

// The sizes sit on and just past the 128 and 1024 byte block limits: 128 fills one short block and
// 129 needs a second, and 1024 and 1025 do the same for long blocks. The last size takes 1024 long
// blocks or 8192 short ones, so the 8-bit XMODEM block number wraps many times.
const std::vector<size_t> kSizes = {0, 1, 128, 129, 1024, 1025, 1024 * 1024};

struct Outcome {
  serial::TransferResult result;
  // Stays -1 until the child has been waited for, so an unfilled outcome does not pass as a clean
  // exit.
  int child_exit = -1;
  std::vector<std::pair<LogEvent, std::string>> log;
  double seconds = 0;
  int errors = 0;  // total errors our side counted
};

// XMODEM carries no file name, so rx must be told what to call the file; rb and rz take the names
// from the sender. The checksum flag matters only for rx, where leaving out -c selects the plain
// checksum instead of the CRC.
std::vector<std::string> receiver_command(Protocol p, bool checksum, const std::string& xname) {
  switch (p) {
    case Protocol::kXmodem:
    case Protocol::kXmodem1K:
      return checksum ? std::vector<std::string>{"rx", "-q", xname} : std::vector<std::string>{"rx", "-q", "-c", xname};
    case Protocol::kYmodem: return {"rb", "-q", "-y"};
    case Protocol::kZmodem: return {"rz", "-q", "-y"};
  }
  return {};
}

// Only YMODEM looks at the variant, which adds -k for 1024-byte blocks. The XMODEM sender gets no
// check option because the receiver chooses between checksum and CRC when it starts the transfer.
std::vector<std::string> sender_command(Protocol p, bool variant, const std::vector<std::string>& names) {
  std::vector<std::string> c;
  switch (p) {
    case Protocol::kXmodem: c = {"sx", "-q"}; break;
    case Protocol::kXmodem1K: c = {"sx", "-k", "-q"}; break;
    case Protocol::kYmodem: c = variant ? std::vector<std::string>{"sb", "-k", "-q"} : std::vector<std::string>{"sb", "-q"}; break;
    case Protocol::kZmodem: c = {"sz", "-q"}; break;
  }
  // The names go last, after the options. XMODEM moves one file per transfer, so its callers pass
  // a single name.
  c.insert(c.end(), names.begin(), names.end());
  return c;
}

// Our sender, lrzsz receiving in `dir`.
Outcome send_to_lrzsz(Protocol p, LinkKind k, const std::vector<std::string>& paths, const std::string& dir,
                      RelayFaults faults = {}, bool checksum = false) {
  Outcome o;
  Link link(k, faults);
  // Needs at least one path, since front() on an empty list is undefined. Only the XMODEM commands
  // use the name.
  std::string xname = serial::BaseOfPath(paths.front());
  Child child(receiver_command(p, checksum, xname), dir, link.PeerFd());
  // The child has to be started first, because it is given the peer descriptor that the link lets
  // go of here.
  link.ReleasePeer();
  serial::SerialService svc(link.line());
  // Both hooks write into the outcome by reference, so they are set before the transfer starts.
  // The outcome is declared before the service and therefore outlives it.
  svc.SetLogHook([&](const serial::TransferStatus& st, LogEvent e) { o.log.push_back({e, st.path_name}); });
  // Each status report overwrites the count with the running total, so the value of the last
  // report is what remains.
  svc.SetStatusHook([&](const serial::TransferStatus& st, bool, bool) { o.errors = st.total_errors; });
  // The steady clock is not moved by changes to the system time. Only the transfer is timed; the
  // wait for the child comes after the reading is taken, which the time limit in the cut line test
  // relies on.
  auto t0 = std::chrono::steady_clock::now();
  o.result = svc.Send(p, paths);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Our end is closed before waiting, so a child still reading the line is not left waiting for us
  // while we wait for it.
  link.CloseLine();
  o.child_exit = child.Wait(30000);
  return o;
}

// lrzsz sending the files named (in `src`), our receiver storing in `dir`.
Outcome receive_from_lrzsz(Protocol p, LinkKind k, const std::vector<std::string>& names, const std::string& src,
                           const std::string& dir, RelayFaults faults = {}, bool variant = false,
                           const std::string& xname = "") {
  Outcome o;
  Link link(k, faults);
  Child child(sender_command(p, variant, names), src, link.PeerFd());
  link.ReleasePeer();
  serial::SerialService svc(link.line());
  svc.SetLogHook([&](const serial::TransferStatus& st, LogEvent e) { o.log.push_back({e, st.path_name}); });
  svc.SetStatusHook([&](const serial::TransferStatus& st, bool, bool) { o.errors = st.total_errors; });
  auto t0 = std::chrono::steady_clock::now();
  // The last argument supplies the file name that XMODEM cannot send; it stays empty for batches,
  // where the sender names the files.
  o.result = svc.Receive(p, dir, xname);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  link.CloseLine();
  o.child_exit = child.Wait(30000);
  return o;
}

bool is_xmodem(Protocol p) { return p == Protocol::kXmodem || p == Protocol::kXmodem1K; }

// XMODEM pads the last block with 1Ah: identical up to that padding.
::testing::AssertionResult same_file(Protocol p, const std::string& want, const std::string& got) {
  // YMODEM and ZMODEM tell the receiver where the file ends, so these must match byte for byte
  // with no allowance for padding.
  if (!is_xmodem(p)) {
    if (want == got) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "sizes " << want.size() << " and " << got.size() << " or bytes differ";
  }
  // Compares only the first want.size() bytes; whatever follows them is judged by the two checks
  // below.
  if (got.size() < want.size() || got.compare(0, want.size(), want) != 0)
    return ::testing::AssertionFailure() << "data differs (sizes " << want.size() << ", " << got.size() << ")";
  // Padding only fills up a started block, so it is at most 1023 bytes: 1025 bytes in 1024-byte
  // blocks arrive as 2048, which is 1023 extra. With 128-byte blocks the same limit is merely
  // generous, as 129 bytes arrive as 256.
  if (got.size() - want.size() >= 1024) return ::testing::AssertionFailure() << "padding too long";
  for (size_t i = want.size(); i < got.size(); ++i)
    if (got[i] != '\x1a') return ::testing::AssertionFailure() << "padding is not 1Ah";
  return ::testing::AssertionSuccess();
}

// Gives each size its own name, such as f129.bin for 129, so the files of one batch do not
// overwrite each other.
std::string size_name(size_t n) { return "f" + std::to_string(n) + ".bin"; }

struct Params {
  Protocol proto;
  bool we_send;
  LinkKind link;
};

class LrzszInterop : public ::testing::TestWithParam<Params> {};

// Runs once per combination of protocol, direction and link. The vectors of names, paths and
// outcomes share the index of kSizes, and the checks after the transfers depend on that.
TEST_P(LrzszInterop, EverySizeArrivesIdentical) {
  const Params prm = GetParam();
  ScratchDir scratch;
  fs::create_directory(scratch / "src");
  fs::create_directory(scratch / "dst");
  std::vector<std::string> names, paths;
  for (size_t i = 0; i < kSizes.size(); ++i) {
    names.push_back(size_name(kSizes[i]));
    paths.push_back(scratch / ("src/" + names.back()));
    WriteFile(paths.back(), RandomBytes(kSizes[i], static_cast<uint32_t>(i + 1)));
  }
  // Tying the variant to the link covers both forms without more parameters. Plain XMODEM towards
  // rx uses the checksum on the socket and CRC on the terminal, and sb runs without -k on the
  // socket and with it on the terminal. XMODEM-1K towards rx uses CRC on both.
  bool variant = prm.link == LinkKind::kPty;  // sb -k, rx -c on the pty runs

  if (is_xmodem(prm.proto)) {
    // One file per XMODEM transfer: the sizes run side by side (lrzsz
    // waits about a second in each).
    std::vector<Outcome> out(kSizes.size());
    // The outcomes are sized before any thread starts and each thread writes only its own element,
    // so no lock is needed and nothing is moved while in use.
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kSizes.size(); ++i) {
      // The index is captured by value because the loop changes it while the threads run.
      // Everything else is captured by reference and stays alive until the join.
      threads.emplace_back([&, i] {
        std::string dir = scratch / ("dst/" + std::to_string(i));
        fs::create_directory(dir);
        out[i] = prm.we_send ? send_to_lrzsz(prm.proto, prm.link, {paths[i]}, dir, {},
                                             prm.proto == Protocol::kXmodem && !variant)
                             : receive_from_lrzsz(prm.proto, prm.link, {names[i]}, scratch / "src", dir, {}, variant,
                                                  names[i]);
      });
    }
    // All threads are joined before any check. The outcomes are complete only then, and an ASSERT
    // returning early with a thread still joinable would end the whole program.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < kSizes.size(); ++i) {
      SCOPED_TRACE("size " + std::to_string(kSizes[i]));
      std::string got_path = scratch / ("dst/" + std::to_string(i) + "/" + names[i]);
      if (kSizes[i] == 0 && !prm.we_send) {
        // sx refuses to send an empty file; nothing may be claimed then.
        if (out[i].result.Ok()) {
          // With nothing wanted, the stored file may be empty or hold fewer than 1024 bytes of
          // padding.
          EXPECT_TRUE(same_file(prm.proto, "", ReadFile(got_path)));
        }
        // The exit code and log checks below do not apply to a sender that refused its file.
        continue;
      }
      EXPECT_EQ(out[i].result.status, serial::kStatusOk);
      EXPECT_EQ(out[i].child_exit, 0);
      // Stops the test here, since comparing contents makes no sense without a file.
      ASSERT_TRUE(FileExists(got_path));
      EXPECT_TRUE(same_file(prm.proto, ReadFile(paths[i]), ReadFile(got_path)));
      // Must be fatal, because front() and back() on an empty log are undefined.
      ASSERT_FALSE(out[i].log.empty());
      EXPECT_EQ(out[i].log.front().first, prm.we_send ? LogEvent::kTransmitStart : LogEvent::kReceiveStart);
      EXPECT_EQ(out[i].log.back().first, prm.we_send ? LogEvent::kFileSent : LogEvent::kFileReceived);
    }
    return;
  }

  // YMODEM and ZMODEM: all sizes in one batch.
  Outcome o = prm.we_send ? send_to_lrzsz(prm.proto, prm.link, paths, scratch / "dst")
                          : receive_from_lrzsz(prm.proto, prm.link, names, scratch / "src", scratch / "dst", {},
                                               variant);
  EXPECT_EQ(o.result.status, serial::kStatusOk);
  EXPECT_EQ(o.child_exit, 0);
  for (size_t i = 0; i < kSizes.size(); ++i) {
    SCOPED_TRACE("size " + std::to_string(kSizes[i]));
    std::string got_path = scratch / ("dst/" + names[i]);
    ASSERT_TRUE(FileExists(got_path));
    EXPECT_TRUE(same_file(prm.proto, ReadFile(paths[i]), ReadFile(got_path)));
  }
  // A batch logs many files in one list, so the finished ones are counted instead of checking the
  // first and last event. Seven sizes must give seven finished files.
  size_t done = 0;
  for (auto& [e, name] : o.log)
    if (e == (prm.we_send ? LogEvent::kFileSent : LogEvent::kFileReceived)) ++done;
  EXPECT_EQ(done, kSizes.size());
  // The result is checked for its list of files only when we are the receiver.
  if (!prm.we_send) {
    EXPECT_EQ(o.result.files.size(), kSizes.size());
  }
}

// Builds 4 protocols times 2 directions times 2 links, 16 runs in all. The relayed link is left to
// the tests that damage or cut the line.
std::vector<Params> all_params() {
  std::vector<Params> v;
  for (Protocol p : {Protocol::kXmodem, Protocol::kXmodem1K, Protocol::kYmodem, Protocol::kZmodem})
    for (bool send : {true, false})
      for (LinkKind k : {LinkKind::kSocket, LinkKind::kPty}) v.push_back({p, send, k});
  return v;
}

// GoogleTest needs each name to be unique and made of letters, digits and underscores, so all
// three parameters go into it.
std::string param_name(const ::testing::TestParamInfo<Params>& i) {
  std::string n = serial::ProtocolLabel(i.param.proto);
  n += i.param.we_send ? "_OursToLrzsz_" : "_LrzszToOurs_";
  n += LinkName(i.param.link);
  return n;
}

INSTANTIATE_TEST_SUITE_P(AllProtocols, LrzszInterop, ::testing::ValuesIn(all_params()), param_name);

// ---- a damaged line

class DamagedLine : public ::testing::TestWithParam<std::tuple<Protocol, bool>> {};

TEST_P(DamagedLine, FlippedBytesAndAStallStillDeliverIntact) {
  auto [proto, we_send] = GetParam();
  ScratchDir scratch;
  fs::create_directory(scratch / "src");
  fs::create_directory(scratch / "dst");
  const std::string name = "damaged.bin";
  // 51277 bytes are 400 short blocks and 77 bytes over, so the last block is a partial one for
  // either block size.
  const std::string data = RandomBytes(50 * 1024 + 77, 7);
  WriteFile(scratch / ("src/" + name), data);
  // The flip interval is about a fifth of the file and the stall falls near its middle, so both
  // faults come while data is still flowing.
  RelayFaults f;
  f.flip_every = 10 * 1024;
  f.stall_at = 25 * 1024;
  f.stall_ms = 3000;
  Outcome o = we_send ? send_to_lrzsz(proto, LinkKind::kRelayedSocket, {scratch / ("src/" + name)}, scratch / "dst", f)
                      : receive_from_lrzsz(proto, LinkKind::kRelayedSocket, {name}, scratch / "src", scratch / "dst", f,
                                           false, name);
  EXPECT_EQ(o.result.status, serial::kStatusOk);
  EXPECT_EQ(o.child_exit, 0);
  ASSERT_TRUE(FileExists(scratch / ("dst/" + name)));
  EXPECT_TRUE(same_file(proto, data, ReadFile(scratch / ("dst/" + name))));
  // Without this check the test would also pass if the relay had changed nothing.
  EXPECT_GT(o.errors, 0);  // the damage was seen and repaired
}

// The link is the same for every run, so protocol and direction are enough to keep the names
// unique.
std::string damaged_name(const ::testing::TestParamInfo<std::tuple<Protocol, bool>>& i) {
  return std::string(serial::ProtocolLabel(std::get<0>(i.param))) + (std::get<1>(i.param) ? "_OursToLrzsz" : "_LrzszToOurs");
}

INSTANTIATE_TEST_SUITE_P(AllProtocols, DamagedLine,
                         ::testing::Combine(::testing::Values(Protocol::kXmodem, Protocol::kXmodem1K,
                                                             Protocol::kYmodem, Protocol::kZmodem),
                                            ::testing::Bool()),
                         damaged_name);

// ---- a line cut in the middle

class CutLine : public ::testing::TestWithParam<std::tuple<Protocol, bool, LinkKind>> {};

// The line is cut after 204800 bytes, about a fifth of the 1 MiB file, so the transfer cannot have
// finished. The child's exit code is not checked, since its line was cut as well.
TEST_P(CutLine, EndsInFailurePromptlyWithTheAbortLogged) {
  auto [proto, we_send, kind] = GetParam();
  ScratchDir scratch;
  fs::create_directory(scratch / "src");
  fs::create_directory(scratch / "dst");
  const std::string name = "cut.bin";
  WriteFile(scratch / ("src/" + name), RandomBytes(1024 * 1024, 3));
  RelayFaults f;
  f.cut_after = 200 * 1024;
  Outcome o = we_send ? send_to_lrzsz(proto, kind, {scratch / ("src/" + name)}, scratch / "dst", f)
                      : receive_from_lrzsz(proto, kind, {name}, scratch / "src", scratch / "dst", f, false, name);
  EXPECT_NE(o.result.status, serial::kStatusOk);
  EXPECT_EQ(o.result.status, serial::kStatusCarrierLost);
  // A lost line must be noticed as such, not after a long series of timeouts and retries.
  EXPECT_LT(o.seconds, 5.0);
  ASSERT_FALSE(o.log.empty());
  EXPECT_EQ(o.log.back().first, we_send ? LogEvent::kTransmitFailed : LogEvent::kReceiveFailed);
  // Checked only when our side stores the file; in the other direction, what remains in the
  // directory is up to lrzsz.
  if (!we_send) {
    EXPECT_FALSE(FileExists(scratch / ("dst/" + name)));  // no partial file claimed
  }
}

std::string cut_name(const ::testing::TestParamInfo<std::tuple<Protocol, bool, LinkKind>>& i) {
  return std::string(serial::ProtocolLabel(std::get<0>(i.param))) +
         (std::get<1>(i.param) ? "_OursToLrzsz_" : "_LrzszToOurs_") + LinkName(std::get<2>(i.param));
}

INSTANTIATE_TEST_SUITE_P(Protocols, CutLine,
                         ::testing::Combine(::testing::Values(Protocol::kXmodem, Protocol::kYmodem, Protocol::kZmodem),
                                            ::testing::Bool(),
                                            ::testing::Values(LinkKind::kRelayedSocket, LinkKind::kPty)),
                         cut_name);

// ---- a cut upload resumed (sz --resume)

// The sender offers the file with the resume option: a held start of it
// makes it go on from there, and only the rest crosses the line; held bytes
// longer than the file, or none, make it send the whole file. The file
// arrives whole every time, and the held one is left as it was.
TEST(ZmodemResume, TheSenderGoesOnFromAHeldStartOnly) {
  const std::string file = RandomBytes(1024 * 1024, 5);
  struct Case {
    const char* what;
    std::string held;  // "" nothing held
    // The offset the transfer should start from; 0 means the whole file is sent.
    uint32_t from;
  } cases[] = {
      {"a held start", file.substr(0, 300000), 300000},
      {"the whole file held", file, static_cast<uint32_t>(file.size())},
      {"more than the file held", file + "tail", 0},
      {"nothing held", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory per case keeps the stored and held files of one case from influencing the
    // next.
    ScratchDir scratch;
    for (const char* d : {"src", "held", "dst"}) fs::create_directory(scratch / d);
    WriteFile(scratch / "src/f.bin", file);
    const std::string held = scratch / "held/f.bin";
    if (!c.held.empty()) WriteFile(held, c.held);
    Link link(LinkKind::kSocket);
    Child child({"sz", "-q", "--resume", "f.bin"}, scratch / "src", link.PeerFd());
    link.ReleasePeer();
    serial::SerialService svc(link.line());
    serial::ZmodemReceiveOptions options;
    std::vector<std::string> asked;
    // The receiver calls this with the offered name and gets back the path of the held file, or an
    // empty string for none. Each question is recorded, so the test can check that exactly one was
    // asked.
    options.held = [&](const std::string& name) {
      asked.push_back(name);
      return c.held.empty() ? std::string() : held;
    };
    const serial::TransferResult r = svc.Receive(Protocol::kZmodem, scratch / "dst", "", options);
    link.CloseLine();
    EXPECT_EQ(child.Wait(30000), 0);
    EXPECT_EQ(r.status, serial::kStatusOk);
    EXPECT_EQ(asked, std::vector<std::string>{"f.bin"});
    EXPECT_EQ(r.resumed_from, c.from);
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of a megabyte each.
    EXPECT_TRUE(ReadFile(scratch / "dst/f.bin") == file);
    // Allows 5 percent plus 8192 bytes for framing and escaping. Resuming at 300000 leaves 748576
    // bytes and a limit of 794196, well below the full file, so resending everything would fail.
    // With the whole file held, only the 8192 remain.
    EXPECT_LE(r.bytes_in, (file.size() - c.from) * 105 / 100 + 8192);
    EXPECT_TRUE(c.held.empty() || ReadFile(held) == c.held);
  }
}

// Cut part way, the receiver keeps what arrived when asked to: the start
// of the file, every byte of it checked. Without being asked it keeps none.
TEST(ZmodemResume, ACutReceiveKeepsTheStartOfTheFileWhenAsked) {
  const std::string file = RandomBytes(1024 * 1024, 6);
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    ScratchDir scratch;
    fs::create_directory(scratch / "src");
    fs::create_directory(scratch / "dst");
    WriteFile(scratch / "src/cut.bin", file);
    RelayFaults f;
    f.cut_after = 400 * 1024;
    Link link(LinkKind::kRelayedSocket, f);
    Child child({"sz", "-q", "cut.bin"}, scratch / "src", link.PeerFd());
    link.ReleasePeer();
    serial::SerialService svc(link.line());
    serial::ZmodemReceiveOptions options;
    options.keep_partial = keep;
    const serial::TransferResult r = svc.Receive(Protocol::kZmodem, scratch / "dst", "", options);
    link.CloseLine();
    // The exit code is ignored because sz loses its line part way in both runs.
    child.Wait(30000);
    EXPECT_EQ(r.status, serial::kStatusCarrierLost);
    if (keep) {
      // Fatal, because the checks below read the file at this path.
      ASSERT_EQ(r.partial, scratch / "dst/cut.bin");
      const std::string kept = ReadFile(r.partial);
      EXPECT_GT(kept.size(), 100u * 1024);
      // The cut counts bytes on the line, and framing and escaping take some of them, so less than
      // 400 KiB of file data can have arrived.
      EXPECT_LT(kept.size(), 400u * 1024);
      EXPECT_TRUE(kept == file.substr(0, kept.size()));
    } else {
      EXPECT_EQ(r.partial, "");
      EXPECT_FALSE(FileExists(scratch / "dst/cut.bin"));
    }
  }
}

// ---- hostile file names from the sender

class HostileNames : public ::testing::TestWithParam<Protocol> {};

// Uses the batch protocols because they send file names over the line. The names try a parent
// directory, an absolute path, a drive path, an escape sequence and an existing link, with one
// ordinary name last to show that the batch goes on after refusals.
TEST_P(HostileNames, LandOnlyInTheReceiveDirectoryUnderTheBaseName) {
  Protocol proto = GetParam();
  ScratchDir scratch;
  // The sender runs in src/sub and sends full path names (-f).
  fs::create_directories(scratch / "src/sub");
  fs::create_directory(scratch / "dst");
  fs::create_directory(scratch / "elsewhere");
  WriteFile(scratch / "src/TELMOR.USR", "users");
  WriteFile(scratch / "elsewhere/x", "absolute");
  // Backslashes and the colon are ordinary characters in a file name here, so this creates a
  // single file in src/sub.
  WriteFile(scratch / "src/sub/C:\\EVIL\\X.REP", "drive");
  WriteFile(scratch / "src/sub/\x1b[2Jbad.rep", "escape");
  WriteFile(scratch / "src/sub/good.rep", "good");
  // A link in the receive directory must not carry a received file out.
  fs::create_symlink(scratch / "elsewhere/target", scratch / "dst/link.rep");
  WriteFile(scratch / "src/sub/link.rep", "through a link");
  std::vector<std::string> names = {"../TELMOR.USR", scratch / "elsewhere/x", "C:\\EVIL\\X.REP", "\x1b[2Jbad.rep",
                                    "link.rep", "good.rep"};
  Link link(LinkKind::kSocket);
  std::vector<std::string> cmd = proto == Protocol::kZmodem ? std::vector<std::string>{"sz", "-q", "-f"}
                                                            : std::vector<std::string>{"sb", "-q", "-f"};
  cmd.insert(cmd.end(), names.begin(), names.end());
  Child child(cmd, scratch / "src/sub", link.PeerFd());
  link.ReleasePeer();
  serial::SerialService svc(link.line());
  std::vector<LogEvent> events;
  std::vector<std::string> logged;
  svc.SetLogHook([&](const serial::TransferStatus& st, LogEvent e) {
    events.push_back(e);
    logged.push_back(st.path_name);
  });
  auto r = svc.Receive(proto, scratch / "dst");
  link.CloseLine();
  child.Wait(30000);

  // Skipped files do not make the transfer as a whole fail.
  EXPECT_EQ(r.status, serial::kStatusOk);
  EXPECT_EQ(ReadFile(scratch / "dst/TELMOR.USR"), "users");
  EXPECT_EQ(ReadFile(scratch / "dst/x"), "absolute");
  EXPECT_EQ(ReadFile(scratch / "dst/X.REP"), "drive");
  EXPECT_EQ(ReadFile(scratch / "dst/good.rep"), "good");
  EXPECT_EQ(ReadFile(scratch / "src/TELMOR.USR"), "users");
  EXPECT_EQ(ReadFile(scratch / "elsewhere/x"), "absolute");
  // The link points at a file that was never created, so it would exist now if the received data
  // had been written through the link.
  EXPECT_FALSE(FileExists(scratch / "elsewhere/target"));
  // Only plain files, only those names, no directory made.
  std::set<std::string> present;
  for (auto& e : fs::directory_iterator(scratch / "dst")) {
    present.insert(e.path().filename().string());
    // The link is exempt because is_regular_file follows it to a target that does not exist and
    // gives false.
    if (e.path().filename() != "link.rep") {
      EXPECT_TRUE(e.is_regular_file()) << e.path();
    }
  }
  // Compares the full set, so an extra entry fails as surely as a missing one. The name link.rep
  // is the link made at the start, and the file with the escape sequence must not appear under any
  // name.
  EXPECT_EQ(present, (std::set<std::string>{"TELMOR.USR", "x", "X.REP", "good.rep", "link.rep"}));
  int skipped = 0;
  // Each comparison adds 0 or 1 to the count.
  for (auto e : events) skipped += e == LogEvent::kReceiveSkipped;
  EXPECT_EQ(skipped, 2);  // the escape sequence and the link
  // The log names files as stored; a refused name reaches it without its control bytes.
  for (const auto& n : logged) EXPECT_EQ(n.find('\x1b'), std::string::npos) << n;
  // The drive path must show up in the log as its base name.
  EXPECT_NE(std::find(logged.begin(), logged.end(), "X.REP"), logged.end());
}

INSTANTIATE_TEST_SUITE_P(Batch, HostileNames, ::testing::Values(Protocol::kYmodem, Protocol::kZmodem),
                         [](const auto& i) { return std::string(serial::ProtocolLabel(i.param)); });

}  // namespace
}  // namespace telmor::test
