/*
 * Fills the message bases of the sample with members, threaded notes and private mail. The texts
 * sit in one static table with a BaseContent for each base, and PostSampleContent hands its
 * entries in turn to post_base, together with one shared HostContext and subboard list. Members go
 * in first, then the notes in table order, and last the read pointers, because these need the
 * numbers that posting gives out. The configuration, user file, subboard list and bases have to be
 * on disk beforehand. The first failure ends the run with its reason in `why`.
 */
#include "demo_content.h"

#include <unistd.h>

#include "demo_texts.h"
#include "host/area_list.h"
#include "host/host_context.h"
#include "host/members.h"
#include "host/message_base.h"
#include "host/posting.h"
#include "host/system_config.h"
#include "host/users.h"
#include "import/mailbox.h"
#include "platform/dos_path.h"

namespace telmor::sysop::demo {
namespace {

// Notes are counted from 1, which leaves 0 free to mean a new thread.
constexpr int kNoReply = 0;

// One message of the sample, dated by its age in days, so the board looks equally fresh whenever
// it is laid out. `from` is looked up in the user file for its record number, while `to` may also
// be ALL.
struct Note {
  const char* from;
  const char* to;
  const char* subject;
  int reply;  // the note (1-based, same base) it answers, kNoReply for a new thread
  int days_ago;
  uint8_t hour, minute;
  std::vector<std::string> lines;
  int32_t read_count = 0;
};

// A member and where his pointer stands: 0 before the first message, k after
// the k-th note of the base, kAll after the last.
constexpr int kAll = -1;
struct Membership {
  const char* name;
  int read_up_to;
};

// `name` has to match an entry of Subboards(), since the base is opened by it. A member at kAll
// needs at least one note here, because his pointer is taken from the last number posted.
struct BaseContent {
  const char* name;
  std::vector<Membership> members;
  std::vector<Note> notes;
};

// Notes stand oldest first, and a reply names an earlier position in its own base, so inserting a
// note shifts the numbers that later replies and pointers use. In GENERAL the caller stands after
// note 6, his own greeting, so notes 7 to 11 lie beyond his pointer; in TECH he stands at 0 and
// all seven do. He is no member of GAMES or SYSOPS.
const std::vector<BaseContent>& sample() {
  static const std::vector<BaseContent> s = {
      {"GENERAL",
       {{"SYSOP", kAll}, {kCallerName, 6}, {"ANNA SCHMIDT", 3}, {"BOB TANNER", 0}},
       {
           {"SYSOP", "ALL", "Welcome to the TELMOR demo BBS", kNoReply, 20, 9, 15,
            {"Welcome, everybody. This board runs the TELMOR offline mail door:",
             "pick Download from its menu and you get every new message of the",
             "subboards you have joined, packed as a QWK packet for your reader.",
             "Write your replies off line and bring them back with Upload.", "",
             "Have fun, and keep it friendly.", "", "   -- your sysop"}},
           {"ANNA SCHMIDT", "SYSOP", "Re: Welcome to the TELMOR demo BBS", 1, 19, 18, 2,
            {"SY> Have fun, and keep it friendly.", "",
             "Thanks for setting this up! Does the door send new files too?"}},
           {"SYSOP", "ANNA SCHMIDT", "Re: Welcome to the TELMOR demo BBS", 2, 19, 21, 40,
            {"AS> Does the door send new files too?", "",
             "It does: turn on \"New Files List\" under Configure and every packet",
             "carries NEWFILES.DAT with the uploads since your last call."}},
           {"BOB TANNER", "ALL", "Offline readers?", kNoReply, 15, 20, 11,
            {"Which offline reader are you all using? I tried two and both",
             "choked on long messages."}},
           {"CAROL WHITE", "BOB TANNER", "Re: Offline readers?", 4, 14, 7, 55,
            {"BT> Which offline reader are you all using?", "",
             "MultiMail here. It reads the QWK packets from this board fine,",
             "long messages included."}},
           {kCallerName, "ALL", "Hello from a new caller", kNoReply, 12, 22, 30,
            {"Hello all, I found this board in the BBS list and thought I would",
             "say hello. I mostly read off line."}},
           {"SYSOP", kCallerName, "Re: Hello from a new caller", 6, 11, 8, 5,
            {"DC> say hello. I mostly read off line.", "",
             "Welcome aboard! The mail door is on the main menu. Your packets are",
             "named DEMO1.QWK, DEMO2.QWK and so on."}},
           {"ANNA SCHMIDT", kCallerName, "Re: Hello from a new caller", 6, 10, 19, 47,
            {"Welcome! We meet at the diner on the first Saturday of the month.",
             "Come along if you are in town."}},
           {"DAVE KOWALSKI", "ALL", "The regional BBS list", kNoReply, 5, 23, 59,
            RegionalBbsList()},
           {"BOB TANNER", "ALL", "Re: Offline readers?", 4, 2, 17, 20,
            {"Thanks for the answers. MultiMail it is; the long ones come through",
             "now."}},
           {kCallerName, "SYSOP", "Re: Re: Hello from a new caller", 7, 1, 12, 0,
            {"SY> Welcome aboard!", "", "Thanks. The first packet came through fine."}},
       }},
      {"TECH",
       {{"SYSOP", kAll}, {kCallerName, 0}, {"DAVE KOWALSKI", 2}, {"CAROL WHITE", 1}},
       {
           {"DAVE KOWALSKI", "ALL", "Modem command reference", kNoReply, 18, 21, 12,
            ModemReference()},
           {"BOB TANNER", "DAVE KOWALSKI", "Re: Modem command reference", 1, 17, 9, 30,
            {"DK> Here is the modem reference I promised at the last meeting.", "",
             "Printed and pinned above the desk. Thank you!"}},
           {"CAROL WHITE", "ALL", "ZMODEM keeps failing at 2400", kNoReply, 9, 20, 45,
            {"Every ZMODEM download stops after a few blocks at 2400 baud. XMODEM",
             "works, only slowly. Any ideas?"}},
           {"SYSOP", "CAROL WHITE", "Re: ZMODEM keeps failing at 2400", 3, 9, 22, 10,
            {"CW> Every ZMODEM download stops after a few blocks at 2400 baud.", "",
             "Sounds like flow control. Try AT&K3 on your modem and turn on",
             "RTS/CTS in your terminal program."}},
           {kCallerName, "ALL", "Which QWK reader for DOS?", kNoReply, 6, 19, 3,
            {"I need a QWK reader that runs on an old 286. Suggestions?"}},
           {"DAVE KOWALSKI", kCallerName, "Re: Which QWK reader for DOS?", 5, 5, 7, 45,
            {"DC> I need a QWK reader that runs on an old 286.", "",
             "OffRead is in the UPLOADS directory; it runs in 256K."}},
           {"SYSOP", kCallerName, "Re: Which QWK reader for DOS?", 5, 4, 13, 25,
            {"Dave is right about OffRead. Set it to keep your replies in",
             "DEMO.REP and upload that file with the door's Upload choice."}},
       }},
      {"SALES",
       {{kCallerName, kAll}, {"BOB TANNER", kAll}, {"ANNA SCHMIDT", 1}},
       {
           {"BOB TANNER", "ALL", "FOR SALE: 2400 baud modem", kNoReply, 25, 18, 0,
            {"External 2400 baud modem with its cable and manual. Works fine,",
             "I moved up to 9600. Make me an offer."}},
           {"ANNA SCHMIDT", "BOB TANNER", "Re: FOR SALE: 2400 baud modem", 1, 24, 8, 20,
            {"I would take it for my nephew. Bring it on Saturday?"}},
           {"CAROL WHITE", "ALL", "WANTED: VGA monitor", kNoReply, 8, 16, 35,
            {"Looking for a VGA colour monitor, 14 inch is fine."}},
       }},
      {"GAMES",
       {{"DAVE KOWALSKI", kAll}, {"ANNA SCHMIDT", 1}},
       {
           {"DAVE KOWALSKI", "ALL", "Door game tournament", kNoReply, 6, 20, 0,
            {"The door game tournament starts on the first of next month. Sign up",
             "by replying here; the winner gets an hour a day extra."}},
           {"ANNA SCHMIDT", "DAVE KOWALSKI", "Re: Door game tournament", 1, 5, 21, 15,
            {"Count me in."}},
       }},
      {"SYSOPS",
       {{"SYSOP", kAll}},
       {
           {"SYSOP", "ALL", "Node 2 maintenance", kNoReply, 3, 2, 30,
            {"Node 2 is down on Sunday night for a new hard disk."}},
       }},
      {"MAIL",
       {{"SYSOP", 0}, {kCallerName, 0}, {"ANNA SCHMIDT", 0}},
       {
           {"SYSOP", kCallerName, "Your account", kNoReply, 12, 23, 0,
            {"Your account is set up with 60 minutes a day. Ask if you need more."},
            1},
           {kCallerName, "SYSOP", "Re: Your account", 1, 11, 9, 10,
            {"SY> Your account is set up with 60 minutes a day.", "",
             "That is plenty, thank you."},
            1},
           {"SYSOP", kCallerName, "Re: Re: Your account", 2, 8, 10, 30,
            {"Good. Your upload ratio is off too, so download what you like."}},
           {"ANNA SCHMIDT", kCallerName, "Meeting on Saturday", kNoReply, 4, 18, 45,
            {"We meet at noon at the diner on Main Street. Bob brings the modem",
             "you asked about; Dave brings the tournament sign-up sheet."}},
           {"BOB TANNER", "ANNA SCHMIDT", "The modem", kNoReply, 3, 11, 5,
            {"I will bring the modem on Saturday, with the cable."}},
           {"DAVE KOWALSKI", kCallerName, "Your modem question", kNoReply, 1, 20, 50,
            {"About the ZMODEM stalls you mentioned on the phone: add AT&K3 to",
             "your init string, and check that your terminal uses RTS/CTS.",
             "If that does not help, look at S-register 10 in the reference in",
             "the TECH subboard."}},
       }},
  };
  return s;
}

// A failed lookup and an unknown name both give 0, which then goes into the message header as the
// sender's record.
int32_t user_record_of(UserFile& users, const std::string& name) {
  UserRecord u;
  return users.FindUserByName(name, u).ValueOr(0);
}

// True for an ok status; otherwise `why` names the failure.
bool succeeded(const Status& st, std::string& why) {
  if (!st.Ok()) why = FileErrorLine(st);
  return st.Ok();
}

// Works in three passes: members, notes, pointers. False comes with `why` set, and what was posted
// before the failure stays in the base.
bool post_base(HostContext& host, AreaList& list, const BaseContent& b, const SampleDates& dates,
               std::string& why) {
  UserFile& users = host.Users();
  // All three passes reach the base through this scope. An error status and a base that merely did
  // not open are told apart below, since the second has no failed status to turn into text.
  BaseScope scope(host.Config(), list, b.name, kAllBaseFiles);
  if (!succeeded(scope.Failure(), why)) return false;
  if (!scope.Opened()) {
    why = std::string("cannot open the message base of ") + b.name;
    return false;
  }
  MessageBase& base = scope.Base();
  const bool mail = std::string(b.name) == "MAIL";
  for (const Membership& m : b.members) {
    UserRecord u;
    MemberRecord r;
    // The user lookup fills `u`, which AddMember then needs, so the order of the two tests
    // matters. Record number 0 means failure in both.
    if (users.FindUserByName(m.name, u).ValueOr(0) == 0 ||
        AddMember(base, u, r).ValueOr(0) == 0) {
      why = std::string("cannot add the member ") + m.name + " to " + b.name;
      return false;
    }
  }
  std::vector<int32_t> numbers;
  for (const Note& n : b.notes) {
    // Private mail needs a mailbox for its recipient before the message is posted. Subboard notes
    // skip this, as they may be addressed to ALL, which is no user.
    if (mail && !succeeded(EnsureMailbox(base, users, n.to), why)) return false;
    MessageHeader h;
    h.from = n.from;
    h.from_user = user_record_of(users, n.from);
    h.to = n.to;
    h.subject = n.subject;
    h.hour = n.hour;
    h.minute = n.minute;
    const DateBytes d = dates.DaysAgo(n.days_ago);
    h.date = {d.year, d.month, d.day};
    h.read_count = n.read_count;
    LineList text;
    for (const std::string& line : n.lines) AppendLine(text, line);
    // The reference is the answered message's number made negative, or 0 for a new thread. The
    // third GENERAL note has reply 2, so it takes numbers[1], the number of the second note.
    // `numbers` holds just the notes posted so far, so a reply must point backwards.
    const int32_t reference =
        n.reply != kNoReply ? -numbers[static_cast<size_t>(n.reply - 1)] : 0;
    if (PostMessage(base, text, h, reference).ValueOr(0) == 0) {
      why = std::string("cannot post \"") + n.subject + "\" in " + b.name;
      return false;
    }
    // PostMessage leaves the number it gave in `h`. The real numbers are kept because table
    // positions need not equal them.
    numbers.push_back(h.number);
  }
  for (const Membership& m : b.members) {
    MemberRecord r;
    // The record is read afresh rather than kept from the first pass, so changes that posting may
    // have made to it are not overwritten.
    const Result<int32_t> found = FindMember(base, m.name, r);
    if (!succeeded(found.status(), why)) return false;
    const int32_t n = found.Value();
    if (n == 0) continue;
    // With read_up_to 6 this is numbers[5], the number of the sixth note; 0 stays 0, ahead of the
    // first message.
    const int32_t up_to = m.read_up_to == kAll ? numbers.back()
                          : m.read_up_to == 0 ? 0
                                              : numbers[static_cast<size_t>(m.read_up_to - 1)];
    r.SetLastRead(up_to);
    if (!succeeded(WriteMember(base, r, n), why)) return false;
  }
  return true;
}

}  // namespace

bool PostSampleContent(const Layout& l, const SampleDates& dates, std::string& why) {
  const std::string back = CurrentDirectory();
  if (chdir(l.home.c_str()) != 0) {
    why = "cannot enter " + l.home;
    return false;
  }
  bool ok = false;
  {
    // The inner block ends the lives of `host` and `list` before the directory is put back, so
    // relative paths they hold stay valid as long as they exist.
    HostContext host;
    AreaList list;
    // The configuration comes first because the subboard list and the user file are both opened
    // through it. A failed step skips the rest and leaves its own text in `why`.
    ok = host.LoadSystemConfig().Ok();
    if (!ok) why = "cannot load the sample's CONFIG.SL2 and NODES.SL2";
    if (ok) {
      ok = LoadSubboardList(list, host.Config()).Ok();
      if (!ok) {
        why = "cannot read the sample's SUBBOARD.SL2";
      } else {
        ok = host.Users().OpenUserFile(host.Config()).Ok();
        if (!ok) why = "cannot open the sample's USER.SL2";
      }
    }
    if (ok) {
      for (const BaseContent& b : sample()) {
        // post_base has already set `why` when this stops the loop, and later bases are not
        // attempted.
        if (!(ok = post_base(host, list, b, dates, why))) break;
      }
    }
  }
  // chdir stands first in the condition so that it also runs after a failure; `ok` merely decides
  // whether this message may be set, so an earlier reason is not replaced.
  if (chdir(back.c_str()) != 0 && ok) {
    why = "cannot return to " + back;
    ok = false;
  }
  return ok;
}

}  // namespace telmor::sysop::demo
