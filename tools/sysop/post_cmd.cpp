// telmor-sysop post: posts a text file as a message into a subboard, as the
// door posts a reply: numbered, threaded under the message it answers, on
// the addressee's mail chain, and purged down to the base's maximum.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "host/area_list.h"
#include "host/deletion.h"
#include "host/host_context.h"
#include "host/message_base.h"
#include "host/posting.h"
#include "host/system_config.h"
#include "host/users.h"
#include "import/mailbox.h"
#include "platform/clock.h"

namespace telmor::sysop {

const char* kPostHelp =
    "Usage: telmor-sysop post [-b BBSDIR] --board NAME --from USER --subject TEXT\n"
    "                         [--to NAME] [--reply NUMBER] FILE\n"
    "\n"
    "Posts the text FILE (lines ended by LF or CR LF; longer lines than 255\n"
    "characters are wrapped) as a message into the subboard NAME of the BBS in\n"
    "BBSDIR (default: $SLBBS, else the current directory). USER must be a user\n"
    "of USER.SL2 and writes the message; it is addressed to NAME (default ALL)\n"
    "and, with --reply, answers message NUMBER of that subboard. In the MAIL\n"
    "subboard an addressee who is a user gets his mailbox. The base is purged\n"
    "down to its maximum when its purge switch is set. Prints the new message's\n"
    "number. A base found damaged before the post is not written: the command\n"
    "says so and exits with 1 (run telmor-sysop check on it). Where the BBS's\n"
    "files name DOS drives, SLBBS_DRIVE_X must map drive X: to a directory.\n";

namespace {

// Gives the exit code along with the message, so that a caller can report and leave in one return
// statement. Failed transfers of the host's files go through host_failed instead, which returns 2.
int fail(const std::string& why) {
  std::fprintf(stderr, "telmor-sysop post: %s\n", why.c_str());
  return 1;
}

// Changes ASCII letters only; other bytes, such as accented characters, pass through as they are.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Reads the whole file in binary mode and splits it at LF, so CR LF files lose their CR here. A
// final LF adds no empty line, and an empty file leaves the list empty, which the caller refuses.
bool read_lines(const std::string& path, LineList& list) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  std::istringstream lines(all.str());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The body runs at least once so that an empty line is kept as an empty line. With a limit of
    // 255, a line of 600 characters becomes pieces of 255, 255 and 90, and one of exactly 255
    // stays a single piece.
    do {
      AppendLine(list, line.substr(0, kMaxLineLength));
      line.erase(0, std::min(line.size(), kMaxLineLength));
    } while (!line.empty());
  }
  return true;
}

}  // namespace

// Works from cheap checks to the lasting change: arguments and text first, then the BBS's
// configuration, user, subboard and base, and only then the post. A mistake in the call therefore
// ends the command before the message base is opened.
int PostCommand(const Args& args) {
  std::string bbs, board, from, to = "ALL", subject, file;
  long reply = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Steps i past the option's value so that the loop doesn't take it for another argument. An
    // option at the end of the line yields an empty string, which the check after the loop catches
    // for the required ones.
    auto value = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "-b") bbs = value();
    else if (a == "--board") board = upper(value());
    else if (a == "--from") from = value();
    else if (a == "--to") to = value();
    else if (a == "--subject") subject = value();
    else if (a == "--reply") reply = std::strtol(value().c_str(), nullptr, 10);
    else if (!a.empty() && a[0] == '-') return fail("unknown option " + a);
    else if (file.empty()) file = a;
    else return fail("one text file only");
  }
  if (board.empty() || from.empty() || file.empty())
    return fail("--board, --from and a text file are needed (see --help)");
  // 0 means no reply. The upper bound keeps the number, and its negative passed on below, within
  // int32_t.
  if (reply < 0 || reply > INT32_MAX) return fail("--reply takes a message number");
  LineList text;
  // The text is read before chdir, so a relative FILE counts from the directory the command was
  // started in, not from the BBS's.
  if (!read_lines(file, text)) return fail("cannot read " + file);
  if (text.Count() == 0) return fail(file + " holds no text");

  if (bbs.empty()) {
    const char* env = std::getenv("SLBBS");
    bbs = env && *env ? env : ".";
  }
  if (chdir(bbs.c_str()) != 0) return fail("cannot enter " + bbs);
  // The directory it names is now the current one. Left set, a relative SLBBS would point
  // somewhere else for any later code that reads it.
  unsetenv("SLBBS");
  HostContext host;
  if (Status st = host.LoadSystemConfig(); !st)
    return fail(st.Kind() == FailureKind::kVersion
                    ? "CONFIG.SL2 in " + bbs + " is of another version"
                    : "no usable CONFIG.SL2 and NODES.SL2 in " + bbs);
  const SystemConfig& sys = host.Config();
  if (!host.Users().OpenUserFile(sys)) return fail("cannot open USER.SL2");
  // A failed transfer of the host's files ends the command with its line
  // and exit code 2, as it ends the door.
  auto host_failed = [](const Status& st) {
    std::fprintf(stderr, "telmor-sysop post: %s\n", FileErrorLine(st).c_str());
    return 2;
  };
  // Filled by the lookup; record number 0 means that no user has this name.
  UserRecord writer;
  const Result<int32_t> writer_record = host.Users().FindUserByName(from, writer);
  if (!writer_record.Ok()) return host_failed(writer_record.status());
  if (writer_record.Value() == 0) return fail("no user named \"" + from + "\" in USER.SL2");
  AreaList list;
  if (Status st = LoadSubboardList(list, sys); !st) return host_failed(st);
  const SubboardEntry* entry = FindSubboardEntry(list, board);
  // The name is compared again so that only an exact match is accepted. board was put in capitals
  // while the options were read.
  if (entry == nullptr || entry->name != board) return fail("no subboard named " + board);
  BaseScope scope(sys, list, board, kAllBaseFiles);
  // Failure comes before Opened to keep the two cases apart: a failed transfer exits with 2, a
  // base that just didn't open with 1.
  if (!scope.Failure().Ok()) return host_failed(scope.Failure());
  if (!scope.Opened()) return fail("cannot open the message base of " + board);
  MessageBase& base = scope.Base();

  MessageHeader h;
  // Takes the name as USER.SL2 spells it, not as it was typed after --from.
  h.from = writer.Name();
  h.from_user = writer_record.Value();
  h.to = to;
  h.subject = subject;
  const LocalTime now = ClockNow();
  h.hour = static_cast<uint8_t>(now.hour);
  h.minute = static_cast<uint8_t>(now.minute);
  // Year without century, month, day: 6 January 1991 is stored as 91, 1, 6.
  h.date = {static_cast<uint8_t>(now.year % 100), static_cast<uint8_t>(now.month),
            static_cast<uint8_t>(now.day)};
  // Done before posting so that the mailbox already exists when the message is put on the
  // addressee's mail chain.
  if (board == "MAIL" && !to.empty() && upper(to) != "ALL") {
    if (Status st = EnsureMailbox(base, host.Users(), to); !st) return host_failed(st);
  }
  std::string damage;
  // The message answered goes in as a negative number: --reply 12 passes -12, and no reply passes
  // 0. The call also sets h.number, which is printed at the end.
  const Result<int32_t> posted = PostMessage(base, text, h, -static_cast<int32_t>(reply), &damage);
  if (!posted.Ok()) return host_failed(posted.status());
  const int32_t rec = posted.Value();
  // A base that fails the check before posting is not written.
  if (rec == 0 && !damage.empty())
    return fail("damaged message base " + base.header_file.assigned_path + " (" + damage +
                "): nothing posted - run telmor-sysop check");
  // Purging waits until the message is stored. If it fails, the command exits with 2 although the
  // message is already in the base.
  if (rec != 0) {
    if (Status st = PurgeMessages(base); !st) return host_failed(st);
  }
  if (rec == 0) return fail("the message could not be stored in " + board);
  std::printf("posted message %d in %s\n", h.number, board.c_str());
  return 0;
}

}  // namespace telmor::sysop
