// A packet made by the QWK engine from a small BBS, zipped with Info-ZIP and
// opened by the real offline reader MultiMail, driven through tmux; the
// assertions read what MultiMail shows on its screen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "export/export_fixture.h"
#include "export/qwk_export.h"
#include "support/status_support.h"

namespace telmor {
namespace {

namespace fs = std::filesystem;
using test::ExportTest;

bool have_program(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs a program with an argument vector (no shell) and gives its exit code.
int run(const std::vector<std::string>& argv, const std::string& cwd = "") {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// MultiMail in a tmux session of its own (a private server socket), with a
// throw-away HOME and MMAIL folder.
class MultiMail {
 public:
  explicit MultiMail(const std::string& home) : home_(home), socket_(home + "/tmux.sock") {
    const std::string mm = home + "/mmail";
    for (const char* d : {"", "/down", "/up", "/save"}) fs::create_directories(mm + d);
    std::ofstream rc(home + "/.mmailrc");
    rc << "Version: 0.52\nUserName: \nInetAddr: \nQuoteHead: -=> %f wrote to %t <=-\n"
       << "InetQuote: On %d, %f wrote:\nmmHomeDir: " << mm << "\nTempDir: " << mm << "\n"
       << "signature: \neditor: true\nPacketDir: " << mm << "/down\nReplyDir: " << mm << "/up\n"
       << "SaveDir: " << mm << "/save\nAddressBook: " << mm << "/addressbook\n"
       << "TaglineFile: " << mm << "/taglines\nColorFile: " << mm << "/colors\n"
       << "UseColors: No\nTransparency: No\nBackFill: Yes\n"
       << "arjUncompressCommand: arj e\nzipUncompressCommand: unzip -joLq\n"
       << "lhaUncompressCommand: lha efi\nrarUncompressCommand: rar e -cl -o+ -inul\n"
       << "tarUncompressCommand: tar zxf\nunknownUncompressCommand: xxuncompress\n"
       << "arjCompressCommand: arj a -e\nzipCompressCommand: zip -jkq\n"
       << "lhaCompressCommand: lha af\nrarCompressCommand: rar u -ep -inul\n"
       << "tarCompressCommand: tar zcf\nunknownCompressCommand: xxcompress\n"
       << "PacketSort: Time\nAreaMode: All\nLetterSort: Number\nLetterMode: All\n"
       << "ClockMode: Off\nCharset: CP437\nUseTaglines: No\nAutoSaveReplies: Yes\n"
       << "StripSoftCR: No\nBeepOnPers: No\nUseLynxNav: No\nReOnReplies: Yes\n"
       << "QuoteWrapCols: 78\nMaxLines: 0\noutCharset: iso-8859-1\nUseQPMailHead: Yes\n"
       << "UseQPNewsHead: Yes\nUseQPMail: Yes\nUseQPNews: No\nExpertMode: No\n"
       << "IgnoreNDX: No\nMouse: No\n";
  }
  ~MultiMail() { tmux({"kill-server"}); }

  bool Start(const std::string& packet) {
    const std::string cmd = "env HOME=" + home_ + " ESCDELAY=25 TERM=xterm " +
                            "LANG=C timeout --foreground 60 mm " + packet;
    return tmux({"new-session", "-d", "-x", "100", "-y", "40", cmd}) == 0;
  }
  int tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket_});
    return run(args);
  }
  void Keys(const std::string& keys) { tmux({"send-keys", "-l", keys}); }
  void Key(const std::string& name) { tmux({"send-keys", name}); }
  std::string Screen() {
    const std::string cap = home_ + "/cap.txt";
    run({"sh", "-c", "tmux -S '" + socket_ + "' capture-pane -p > '" + cap + "'"});
    return test::ReadFile(cap);
  }
  // Waits until the screen shows the text.
  bool WaitFor(const std::string& text, int timeout_ms = 8000) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string home_;
  std::string socket_;
};

// A screen line matching the pattern (blanks between the parts).
bool shows(const std::string& screen, const std::string& pattern) {
  return std::regex_search(screen, std::regex(pattern));
}

// A subject of the host's full 40 characters; a QWK header holds 25.
constexpr const char* kLongSubject = "General subject 3, which runs to forty c";

class MultiMailTest : public ExportTest {
 protected:
  void SetUp() override {
    if (!have_program("mm") || !have_program("tmux") || !have_program("zip"))
      GTEST_SKIP() << "MultiMail, tmux or zip is not installed";
    ExportTest::SetUp();
  }

  // The packet of the work directory zipped into MultiMail's download
  // folder under `home` (MultiMail writes its read markers into the packet
  // it opens, so it gets a copy of its own) and opened there; false when it
  // cannot be zipped or MultiMail does not start.
  bool OpenWorkPacket(MultiMail& mm, const std::string& home) {
    const std::string packet = home + "/mmail/down/MYBBS.QWK";
    std::vector<std::string> zip = {"zip", "-jq", packet};
    for (const auto& e : fs::directory_iterator(work_.Path()))
      if (e.path().extension() != ".TLM") zip.push_back(e.path().string());
    return run(zip) == 0 && mm.Start(packet);
  }

  // GENERAL (conference 1): three new messages, the second to the caller;
  // TECH (2): two new after the pointer; MAIL (3): one unread, one read.
  void WriteSampleBbs() {
    ASSERT_FALSE(
        WriteSubboardFile(SubboardPath(), {Area("GENERAL"), Area("TECH"), Area("MAIL")}).empty());
    {
      BaseWriter w;
      BaseHeader h;
      h.title = "General talk";
      ASSERT_TRUE(w.Create(Stem("GENERAL"), h));
      ASSERT_NE(w.AddMember(test::kCallerName, 0), 0);
      const char* to[] = {"ALL", test::kCallerName, "SYSOP"};
      for (int i = 0; i < 3; ++i) {
        MessageSpec m;
        m.from = i == 0 ? "ALICE" : "BOB";
        m.to = to[i];
        m.subject = "General subject " + std::to_string(i + 1);
        if (i == 2) m.subject = kLongSubject;
        m.text = StoredText({"General first line " + std::to_string(i + 1), "", "More text."});
        ASSERT_NE(w.AddMessage(m), 0);
      }
    }
    {
      BaseWriter w;
      ASSERT_TRUE(w.Create(Stem("TECH")));
      ASSERT_NE(w.AddMember(test::kCallerName, 10), 0);
      for (int n = 9; n <= 12; ++n) {
        MessageSpec m;
        m.number = n;
        m.from = "CAROL";
        m.subject = "Tech topic " + std::to_string(n);
        m.text = StoredText({"Tech first line " + std::to_string(n)});
        ASSERT_NE(w.AddMessage(m), 0);
      }
    }
    {
      BaseWriter w;
      ASSERT_TRUE(w.Create(Stem("MAIL")));
      ASSERT_NE(w.AddMember(test::kCallerName), 0);
      for (int read : {3, 0}) {
        MessageSpec m;
        m.from = "DAVE";
        m.to = test::kCallerName;
        m.read_count = read;
        m.subject = read ? "Old mail" : "Private hello";
        m.text = StoredText({read ? "Seen before" : "Mail first line"});
        ASSERT_NE(w.AddMessage(m), 0);
      }
    }
  }
};


// The same checks hold for a plain packet and for one with the extension:
// a reader that knows it sees more, and nothing else changes.
TEST_F(MultiMailTest, OpensThePacketWithItsAreasCountsAndMessages) {
  WriteSampleBbs();
  for (bool extensions : {false, true}) {
    SCOPED_TRACE(extensions ? "with the extension" : "plain");
    for (const auto& e : fs::directory_iterator(work_.Path())) fs::remove(e.path());
    Must(LoadSubboardList(list_, sys_));
    in_.sysop_name_conversion = true;
    in_.qwk_extensions = extensions;
    uint16_t exported = 0;
    int32_t mail = 0;
    ASSERT_EQ(Must(ExportQwk(sys_, in_, caller_, exported, mail)), kExportDone);
    ASSERT_EQ(exported, 6);

    const std::string home = dir_ / (extensions ? "mmhome-qwke" : "mmhome");
    fs::create_directories(home);
    MultiMail mm(home);
    ASSERT_TRUE(OpenWorkPacket(mm, home));

    // The area list: every area with its count, the personal area included.
    ASSERT_TRUE(mm.WaitFor("All Areas")) << mm.Screen();
    std::string screen = mm.Screen();
    EXPECT_TRUE(shows(screen, R"(PERS\s+Letters addressed to you\s+2\s+2)")) << screen;
    EXPECT_TRUE(shows(screen, R"(\b1\s+GENERAL\s+3\s+3)")) << screen;
    EXPECT_TRUE(shows(screen, R"(\b3\s+MAIL\s+1\s+1)")) << screen;
    EXPECT_TRUE(shows(screen, R"(\b2\s+TECH\s+2\s+2)")) << screen;
    EXPECT_TRUE(shows(screen, R"(Name: TEST BBS)")) << screen;
    EXPECT_TRUE(shows(screen, R"(Sysop: JOHN DOE)")) << screen;
    EXPECT_TRUE(shows(screen, R"(Door: TELMOR 1\.00\.bO\s+BBS: Searchlight 213)")) << screen;
    EXPECT_TRUE(shows(screen, extensions ? R"(Type: QWKE\s)" : R"(Type: QWK\s)")) << screen;

    // The personal area holds the subboard message and the mail to the caller.
    mm.Key("Enter");
    ASSERT_TRUE(mm.WaitFor("Letters addressed to you, by")) << mm.Screen();
    screen = mm.Screen();
    EXPECT_TRUE(shows(screen, R"(\b2\s+BOB\s+General subject 2\s+GENERAL)")) << screen;
    EXPECT_TRUE(shows(screen, R"(\b2\s+DAVE\s+Private hello\s+MAIL)")) << screen;
    EXPECT_FALSE(shows(screen, "Old mail")) << screen;

    // Its first letter: header fields, and the text starts with its first line
    // (no empty line in front, none lost at the end).
    mm.Key("Enter");
    ASSERT_TRUE(mm.WaitFor("Subj:")) << mm.Screen();
    screen = mm.Screen();
    EXPECT_TRUE(shows(screen, R"(From: BOB\s)")) << screen;
    EXPECT_TRUE(shows(screen, R"(To: FIRST CALLER\s)")) << screen;
    EXPECT_TRUE(shows(screen, R"(Subj: General subject 2\n\n *General first line 2\n\n *More text\.)"))
        << screen;
    EXPECT_TRUE(shows(screen, R"(Line:\s+1/3\s)")) << screen;

    // TECH: the two messages after the pointer.
    mm.Keys("q");
    ASSERT_TRUE(mm.WaitFor("Letters addressed to you, by")) << mm.Screen();
    mm.Keys("q");
    ASSERT_TRUE(mm.WaitFor("All Areas")) << mm.Screen();
    for (int i = 0; i < 3; ++i) mm.Key("Down");
    mm.Key("Enter");
    ASSERT_TRUE(mm.WaitFor("All in TECH")) << mm.Screen();
    screen = mm.Screen();
    EXPECT_TRUE(shows(screen, R"(\b11\s+CAROL\s+ALL\s+Tech topic 11)")) << screen;
    EXPECT_TRUE(shows(screen, R"(\b12\s+CAROL\s+ALL\s+Tech topic 12)")) << screen;
    EXPECT_FALSE(shows(screen, "Tech topic 10")) << screen;
    mm.Key("Enter");
    ASSERT_TRUE(mm.WaitFor("Subj:")) << mm.Screen();
    screen = mm.Screen();
    EXPECT_TRUE(shows(screen, R"(Subj: Tech topic 11\n\n *Tech first line 11\n)")) << screen;

    // GENERAL: the SYSOP addressee shown under the sysop's name.
    mm.Keys("q");
    ASSERT_TRUE(mm.WaitFor("All in TECH")) << mm.Screen();
    mm.Keys("q");
    ASSERT_TRUE(mm.WaitFor("All Areas")) << mm.Screen();
    mm.Key("Up");
    mm.Key("Up");
    mm.Key("Enter");
    ASSERT_TRUE(mm.WaitFor("All in GENERAL")) << mm.Screen();
    screen = mm.Screen();
    EXPECT_TRUE(shows(screen, R"(\b1\s+ALICE\s+ALL\s+General subject 1)")) << screen;
    EXPECT_TRUE(shows(screen, R"(\b2\s+BOB\s+FIRST CALLER\s+General subject 2)")) << screen;
    EXPECT_TRUE(shows(screen, R"(\b3\s+BOB\s+JOHN DOE\s+General subject 3)")) << screen;

    // The long subject: its first 25 characters in a plain packet, all 40
    // with the extension, and never a kludge line in the text.
    mm.Key("Down");
    mm.Key("Down");
    mm.Key("Enter");
    ASSERT_TRUE(mm.WaitFor("Subj:")) << mm.Screen();
    screen = mm.Screen();
    std::string subject = extensions ? kLongSubject : std::string(kLongSubject, 25);
    while (subject.back() == ' ') subject.pop_back();
    EXPECT_TRUE(shows(screen, "Subj: " + subject + "\\s*\\n\\n *General first line 3\\n")) << screen;
    EXPECT_FALSE(shows(screen, "Subject:")) << screen;
  }
}

// With the extension the areas carry the caller's standing: joined ones are
// marked subscribed, one he has not joined is not, and one where he may not
// post refuses a letter in the reader already.
TEST_F(MultiMailTest, TheAreasFlagsShowAsThePacketStatesThem) {
  AreaSpec tech = Area("TECH");
  tech.write_attributes = 1u << 3;  // the caller holds no attribute
  ASSERT_EQ(WriteSubboardFile(SubboardPath(), {Area("GENERAL"), tech, Area("CLUB"), Area("MAIL")}),
            (std::vector<int32_t>{1, 2, 3, 4}));
  for (const char* name : {"GENERAL", "TECH", "CLUB", "MAIL"}) {
    BaseWriter w;
    BaseHeader h;
    if (std::string(name) == "TECH") h.write_attributes = 1u << 3;
    ASSERT_TRUE(w.Create(Stem(name), h));
    if (std::string(name) != "CLUB") {
      ASSERT_NE(w.AddMember(test::kCallerName, 0), 0);
    }
    if (std::string(name) == "MAIL") continue;
    MessageSpec m;
    m.from = "ALICE";
    m.subject = std::string(name) + " news";
    m.text = StoredText({"News of " + std::string(name)});
    ASSERT_NE(w.AddMessage(m), 0);
  }
  Must(LoadSubboardList(list_, sys_));
  in_.qwk_extensions = true;
  uint16_t exported = 0;
  int32_t mail = 0;
  ASSERT_EQ(Must(ExportQwk(sys_, in_, caller_, exported, mail)), kExportDone);
  ASSERT_EQ(exported, 2);

  const std::string home = dir_ / "mmhome";
  fs::create_directories(home);
  MultiMail mm(home);
  ASSERT_TRUE(OpenWorkPacket(mm, home));
  ASSERT_TRUE(mm.WaitFor("All Areas")) << mm.Screen();
  std::string screen = mm.Screen();
  EXPECT_TRUE(shows(screen, R"(Type: QWKE\s)")) << screen;
  // In CONTROL.DAT's order: CLUB, GENERAL, MAIL, TECH.
  EXPECT_TRUE(shows(screen, R"(x\*\s+1\s+GENERAL\s+1\s+1)")) << screen;
  EXPECT_TRUE(shows(screen, R"(x\*\s+2\s+TECH\s+1\s+1)")) << screen;
  EXPECT_TRUE(shows(screen, R"(x\*\s+4\s+MAIL\s)")) << screen;
  EXPECT_TRUE(shows(screen, R"(x\s+3\s+CLUB\s)")) << screen;

  // The list opens on GENERAL, the first area with messages: a letter
  // there may be public or private. (The editor leaves each letter
  // unchanged, and MultiMail offers to cancel it.)
  mm.Keys("e");
  ASSERT_TRUE(mm.WaitFor("Subj:")) << mm.Screen();
  mm.Keys("Hi\r");
  ASSERT_TRUE(mm.WaitFor("Make letter private?")) << mm.Screen();
  mm.Key("Enter");
  ASSERT_TRUE(mm.WaitFor("Cancel this letter?")) << mm.Screen();
  mm.Key("Enter");
  // MAIL, next: private only, so the question is not asked.
  mm.Key("Down");
  mm.Keys("e");
  ASSERT_TRUE(mm.WaitFor("Subj:")) << mm.Screen();
  mm.Keys("Hi\r");
  ASSERT_TRUE(mm.WaitFor("Cancel this letter?")) << mm.Screen();
  EXPECT_FALSE(shows(mm.Screen(), "Make letter private")) << mm.Screen();
  mm.Key("Enter");
  // TECH refuses a letter.
  mm.Key("Down");
  mm.Keys("e");
  EXPECT_TRUE(mm.WaitFor("Cannot reply there")) << mm.Screen();
}

}  // namespace
}  // namespace telmor
