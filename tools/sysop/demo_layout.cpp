// The frame of the sample BBS: every host and door file but the messages.
//
// Every directory text inside the host's files is written as a DOS sysop
// would, relative to the BBS home ("DATA\", "MSGS\"), so the door resolves
// them from its first run. The door's own download and upload directories
// are relative to the door directory ("..\DOWNLOAD\").
//
// A file directory's own file (FILES\<name>.SL2), a tree keyed by file name:
//   file off  size  field
//         12     4  tree root             16  4  newest file entry
//         20     4  number of entries     24  1  access level
//         25     4  read attributes       29 41  title
// File entry (256 bytes): 13 next older entry (4), 17 name (13),
//   30 description (164), 194 size in 128-byte units (4), 204 date (3),
//   207 download count (4), 214 flag shown as "*" (1).
#include "demo_layout.h"

#include <chrono>
#include <filesystem>
#include <map>

#include "export/new_files.h"
#include "host/door_config.h"
#include "host/string_numbers.h"
#include "host/system_config.h"
#include "platform/clock.h"
#include "platform/dos_file.h"
#include "writers/base_writers.h"
#include "writers/host_writers.h"

namespace telmor::sysop::demo {
namespace {

namespace fs = std::filesystem;

// These texts go into the host's files as they stand, and under() turns the same text into the
// real path, so both name one directory. The closing backslash lets a file name follow directly.
constexpr const char* kDataDir = "DATA\\";
constexpr const char* kTextDir = "TEXT\\";
constexpr const char* kMessageDir = "MSGS\\";
constexpr const char* kFilesDir = "FILES\\";

// A file directory's own file, in the layout the new-files list reads.
namespace dirfile {
using namespace file_entry;
constexpr uint16_t kRecordSize = 256;
constexpr int32_t kDataStart = kDirectoryHeaderOffset + kDirectoryHeaderSize;
// The directory_header constants count from the start of the header; adding kDirectoryHeaderOffset
// makes them the file offsets that WriteAt takes.
constexpr int64_t kNewest = kDirectoryHeaderOffset + directory_header::kNewest;
constexpr int64_t kLevel = kDirectoryHeaderOffset + directory_header::kLevel;
constexpr int64_t kAttributes = kDirectoryHeaderOffset + directory_header::kAttributes;
constexpr int64_t kTitle = kDirectoryHeaderOffset + directory_header::kTitle;
constexpr size_t kTitleWidth = directory_header::kTitleWidth;
}  // namespace dirfile

// The POSIX form of a directory text relative to the home.
std::string under(const std::string& home, const char* dos_dir) {
  std::string s = dos_dir;
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return home + "/" + s;
}

bool write_whole(const std::string& path, const Bytes& bytes) {
  DosFile f;
  return f.Open(path, OpenMode::kCreate) == kDosOk &&
         f.WriteAt(0, bytes.data(), bytes.size()) == kDosOk;
}

// Takes three bytes in the order year, month, day. The year is already in byte form, as YearToByte
// made it in DaysAgo.
void put_date(Bytes& r, size_t off, const DateBytes& d) {
  PutU8(r, off, d.year);
  PutU8(r, off + 1, d.month);
  PutU8(r, off + 2, d.day);
}

// CONFIG.SL2 of node 1 of a two-node system, the demo caller on line at the
// console with ANSI colour.
Bytes config_record(int32_t caller_record, const DateBytes& previous_call) {
  // The record starts as zeros, so a field not set below stays 0. The caller's record number is
  // known only once the user file is written, which is why WriteFrame writes that file first.
  Bytes r(kConfigRecordSize, 0);
  PutText(r, cfg::kSystemName, 57, "TELMOR Demo BBS");
  PutI16(r, cfg::kNodeNumber, 1);
  PutI16(r, cfg::kNodeCount, 2);
  PutI16(r, cfg::kVersion, 210);
  PutText(r, cfg::kStringsDir1, cfg::kDirWidth, kTextDir);
  PutText(r, cfg::kStringsDir2, cfg::kDirWidth, kDataDir);
  PutText(r, cfg::kDataDir, cfg::kDirWidth, kDataDir);
  PutI32(r, cfg::kCurrentUserRecord, caller_record);
  put_date(r, cfg::kPreviousCallDate, previous_call);
  PutU8(r, cfg::kRemoteCaller, 0);
  PutU8(r, cfg::kSpeedCode, 7);
  PutU8(r, cfg::kAnsiColor, 1);
  PutU8(r, cfg::kComPortIndex, 1);
  PutU8(r, cfg::kHardwareFlow, 1);
  PutU8(r, cfg::kTimingMethod, 0);
  PutU8(r, cfg::kNormalColor, 0x07);
  PutU8(r, cfg::kBarForeground, 0x0F);
  PutU8(r, cfg::kBarBackground, 0x01);
  PutU8(r, cfg::kHeadingColor, 0x0B);
  PutU8(r, cfg::kEmphasisColor, 0x0E);
  PutU8(r, cfg::kHotKeyColor, 0x0C);
  PutU8(r, cfg::kItemColor, 0x03);
  // COM1 and COM2 at their usual addresses; node 1 uses the first entry.
  const struct { uint16_t io; uint16_t irq; uint8_t com; } ports[] = {{0x3F8, 4, 1}, {0x2F8, 3, 2}};
  // An entry holds the I/O address at 0, the interrupt at 2 and the COM number at 4. With i = 1
  // the second entry starts one kComPortEntrySize further on.
  for (size_t i = 0; i < 2; ++i) {
    const size_t at = cfg::kComPortTable + cfg::kComPortEntrySize * i;
    PutU16(r, at, ports[i].io);
    PutU16(r, at + 2, ports[i].irq);
    PutU8(r, at + 4, ports[i].com);
  }
  PutU8(r, cfg::kNewFilesLevel, 10);
  return r;
}

// The host's prompts that the door shows, in words of our own. The question
// before a transfer is answered No, Yes or Quit: the transfer and then stay
// on line, the transfer and then the hang-up countdown (from 7 to 1), or no
// transfer.
std::map<int, std::string> prompt_strings() {
  return {
      {sys_string::kMenuPrompt, "Select an option: "},
      {sys_string::kHangUpNotice, "Disconnecting in 7 seconds -- press Esc to stay on line."},
      {sys_string::kHangUpCancelled, "Disconnect cancelled."},
      {sys_string::kNothingNew, "No new messages or files were found for you."},
      {sys_string::kUpdatePointers, "Move your last-read pointers after the download?"},
      {sys_string::kSettingsUnreadable, "Your TELMOR settings could not be read"},
      {sys_string::kProtocolPrompt, "Choose a transfer protocol:"},
      {sys_string::kStartUpload, "Hang up once your reply packet has been received?"},
      {sys_string::kUploadDeclined, "Reply packet upload cancelled."},
      {sys_string::kStartDownload, "Hang up once your mail packet has been sent?"},
      {sys_string::kDownloadDeclined, "Packet download cancelled."},
      {sys_string::kDownloadItem, "Download"},
      {sys_string::kQuitItem, "Quit"},
      {sys_string::kUploadItem, "Upload"},
  };
}

struct UserPlan {
  const char* name;
  int16_t message_level, file_level;
  uint32_t flags;
};

// Inserted in this order; the caller first, so he is record 1.
const UserPlan kUsers[] = {
    {kCallerName, 20, 20, 0x1},  {"BOB TANNER", 30, 30, 0x1},
    {"SYSOP", 255, 255, 0xFFFFFFFF}, {"ANNA SCHMIDT", 20, 20, 0x1},
    {"CAROL WHITE", 10, 10, 0x0},    {"DAVE KOWALSKI", 50, 50, 0x3},
};

struct FilePlan {
  const char* name;
  const char* description;
  int32_t kilobytes;
  int days_ago;  // against today; the caller called last kPreviousCallDaysAgo days ago
  int32_t downloads;
  bool flagged;
};

struct DirectoryPlan {
  const char* name;
  const char* title;
  uint8_t level;
  std::vector<FilePlan> files;  // oldest first, as they were uploaded
};

// Sets the previous-call date in DatesFromClock and the age of MODEMFAQ.ZIP below, which so lands
// exactly on the day of that call, the edge between old and new files.
constexpr int kPreviousCallDaysAgo = 7;

// In UPLOADS two files are older than the previous call, one is of the same day and two are newer
// (3 days and 1 day old); in PROGRAMS just VIRSCAN9.ZIP, 2 days old, is newer. The order within
// `files` matters, since write_directory_file builds the upload chain from it.
const std::vector<DirectoryPlan>& directories() {
  static const std::vector<DirectoryPlan> d = {
      {"UPLOADS",
       "New uploads from callers",
       0,
       {{"TERMPRO2.ZIP", "TermPro 2.1 terminal program with ZMODEM and ANSI", 212, 64, 41, false},
        {"BBSLIST.TXT", "Regional BBS list, updated monthly", 18, 33, 87, false},
        {"MODEMFAQ.ZIP", "Answers to common modem questions", 46, kPreviousCallDaysAgo, 3, false},
        {"OFFREAD1.ZIP", "OffRead 1.0, a small QWK offline reader", 133, 3, 5, true},
        {"GAMEPAK3.ZIP", "Three door games for Searchlight nodes", 377, 1, 0, false}}},
      {"PROGRAMS",
       "Programs and utilities",
       10,
       {{"DISKUTIL.ZIP", "Disk utilities: unerase, defragment, test", 301, 90, 112, false},
        {"EDITOR12.ZIP", "Text editor with macros and block commands", 158, 45, 64, false},
        {"VIRSCAN9.ZIP", "Virus scanner, signatures of last week", 402, 2, 9, true}}},
  };
  return d;
}

// Writes the file in two stages: first the records as a tree, then, once their numbers are known,
// the chain of uploads and the header fields. It returns false at the first step that fails.
bool write_directory_file(const std::string& path, const DirectoryPlan& d,
                          const SampleDates& dates) {
  std::vector<Bytes> entries;
  for (const FilePlan& f : d.files) {
    Bytes r(dirfile::kRecordSize, 0);
    PutText(r, dirfile::kName, dirfile::kNameWidth, f.name);
    PutText(r, dirfile::kDescription, dirfile::kDescriptionWidth, f.description);
    // The size field counts 128-byte units, eight to a kilobyte, so 46 KB is stored as 368.
    PutI32(r, dirfile::kSize, f.kilobytes * 8);
    put_date(r, dirfile::kDate, dates.DaysAgo(f.days_ago));
    PutI32(r, dirfile::kDownloads, f.downloads);
    PutU8(r, dirfile::kFlag, f.flagged ? 1 : 0);
    entries.push_back(std::move(r));
  }
  // numbers[i] is the record that entries[i] got. The tree is ordered by file name, so it does not
  // keep the upload order, which needs a chain of its own.
  const std::vector<int32_t> numbers =
      WriteTreeFile(path, dirfile::kRecordSize, entries, CompareNames, dirfile::kDataStart);
  if (numbers.size() != entries.size()) return false;
  // A number of 0 marks an entry that was not stored. It could not be linked either, since 0 also
  // ends the chain.
  for (int32_t n : numbers) {
    if (n == 0) return false;
  }

  // The upload order: each entry leads to the one uploaded before it.
  SharedFile f;
  AssignShared(f, path, path);
  const Result<bool> opened = OpenShared(f);
  if (!opened.Ok() || !opened.Value()) return false;
  Bytes r(dirfile::kRecordSize, 0);
  // The whole record is read back and just its link changed, so the fields WriteTreeFile filled in
  // for the tree survive. With record numbers 1, 2 and 3 in upload order, 3 leads to 2, 2 leads to
  // 1, and 1 holds 0 as the end.
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (!ReadRecord(f, numbers[i], r.data())) return false;
    PutI32(r, dirfile::kOlder, i == 0 ? 0 : numbers[i - 1]);
    if (!WriteRecord(f, numbers[i], r.data())) return false;
  }
  // The chain is entered at its newest end, so the header gets the number of the last upload.
  // back() relies on a plan with at least one file.
  Bytes newest(4, 0);
  PutI32(newest, 0, numbers.back());
  if (!WriteAt(f, newest.data(), dirfile::kNewest, 4)) return false;
  // One write covers five bytes: the level at offset 24 and the four bytes of read attributes from
  // 25, which become 0.
  Bytes level(5, 0);
  PutU8(level, 0, d.level);
  if (!WriteAt(f, level.data(), dirfile::kLevel, 5)) return false;
  Bytes title(dirfile::kTitleWidth, 0);
  PutText(title, 0, dirfile::kTitleWidth, d.title);
  if (!WriteAt(f, title.data(), dirfile::kTitle, dirfile::kTitleWidth)) return false;
  CloseShared(f);
  return true;
}

bool write_door_files(const Layout& l) {
  DoorConfig c;
  c.BbsId = kBbsId;
  c.PacketSerial = "1";
  c.BbsPhone = "(555) 555-0100";
  c.BbsLocation = "Springfield, USA";
  c.SysopName = "SAM WINTERS";
  c.SysopNameConversion = true;
  c.StripTearLines = true;
  // Seen from DIR/DOOR these lead to DIR/DOWNLOAD and DIR/UPLOAD, which WriteFrame creates from
  // the Layout; a change of names in LayoutFor has to be made here too.
  c.DownloadDirectory = "..\\DOWNLOAD\\";
  c.UploadDirectory = "..\\UPLOAD\\";
  // Slot 0 is a filler, because the limits are indexed from 1 to 6 and the loop leaves
  // c.PacketLimits[0] at its default.
  const PacketLimit limits[7] = {{}, {25, 100}, {50, 200}, {100, 400}, {200, 800},
                                 {500, 2000}, {500, 2000}};
  for (size_t k = 1; k <= 6; ++k) c.PacketLimits[k] = limits[k];

  UserSettings defaults;
  defaults.TransferProtocol = 'Z';
  defaults.NewFilesList = 1;
  defaults.PacketCounter = 1;
  defaults.PacketType = 'Q';
  defaults.UpdatePointers = 1;
  defaults.OwnMessages = 0;
  defaults.PostUnderOtherNames = 0;
  return write_whole(l.door + "/TELMOR.CFG", SerializeDoorConfig(c)) &&
         write_whole(l.door + "/TELMOR.USR", SerializeUserSettings(defaults));
}

}  // namespace

// The parts are simply joined with a slash, so `dir` must come without one at its end; DemoCommand
// strips it.
Layout LayoutFor(const std::string& dir) {
  return {dir, dir + "/BBS", dir + "/DOOR", dir + "/DOWNLOAD", dir + "/UPLOAD"};
}

// Either file is enough, so a run that broke off halfway, with CONFIG.SL2 already written, is
// taken for a sample too.
bool HoldsSample(const Layout& l) {
  return RegularFileExists(l.home + "/CONFIG.SL2") || RegularFileExists(l.door + "/TELMOR.CFG");
}

// The names are used in SUBBOARD.SL2, as file stems under MSGS and as the names post_base opens,
// so they must match those in demo_content.cpp. MAIL is also the name post_base tests for to
// handle private mail.
const std::vector<SubboardPlan>& Subboards() {
  static const std::vector<SubboardPlan> s = {
      {"GENERAL", "General discussion", 0, false, true},
      {"TECH", "Modems, software and technical help", 0, true, true},
      {"SALES", "For sale and wanted", 0, false, true},
      {"GAMES", "Door games and tournaments", 0, true, true},
      {"SYSOPS", "Sysops and co-sysops only", 200, true, false},
      {"MAIL", "Private mail", 0, true, false},
  };
  return s;
}

// Subtracting from a plain day count leaves month and year ends to the calendar types: 3 days
// before 2 March is 27 February, or 28 February in a leap year.
DateBytes SampleDates::DaysAgo(int days) const {
  using namespace std::chrono;
  const year_month_day d{sys_days{} + std::chrono::days{today_days - days}};
  return {YearToByte(static_cast<int>(d.year())), static_cast<uint8_t>(unsigned(d.month())),
          static_cast<uint8_t>(unsigned(d.day()))};
}

SampleDates DatesFromClock() {
  using namespace std::chrono;
  const LocalTime now = ClockNow();
  // The local calendar date is turned straight into a day count, with no time of day in it, so a
  // time zone or clock change cannot shift the result.
  const year_month_day ymd{year{now.year}, month{static_cast<unsigned>(now.month)},
                           day{static_cast<unsigned>(now.day)}};
  SampleDates s;
  // today_days has to be set before the two lines that follow, because DaysAgo counts back from
  // it.
  s.today_days = static_cast<int>(sys_days{ymd}.time_since_epoch().count());
  s.today = s.DaysAgo(0);
  s.previous_call = s.DaysAgo(kPreviousCallDaysAgo);
  return s;
}

// The order follows the dependencies: directories, then the user file, then CONFIG.SL2 with the
// caller's record number in it. The message bases are created empty here and filled later by
// PostSampleContent. On failure the files written so far stay.
bool WriteFrame(const Layout& l, const SampleDates& dates, std::string& why) {
  std::error_code ec;
  for (const std::string& d :
       {l.home, under(l.home, kDataDir), under(l.home, kTextDir), under(l.home, kMessageDir),
        under(l.home, kFilesDir), l.door, l.download, l.upload}) {
    // `ec` is not looked at; the test that follows decides, so a directory that existed already
    // passes.
    fs::create_directories(d, ec);
    if (!DirectoryExists(d)) {
      why = "cannot create the directory " + d;
      return false;
    }
  }
  const std::string data = under(l.home, kDataDir);

  std::vector<UserSpec> users;
  for (const UserPlan& u : kUsers) users.push_back({u.name, u.message_level, u.file_level, u.flags});
  const std::vector<int32_t> user_records = WriteUserFile(data + "USER.SL2", users);
  // The size is compared first, so user_records[0] is read only when there is one. Index 0 is the
  // caller because kUsers begins with him.
  if (user_records.size() != users.size() || user_records[0] == 0) {
    why = "cannot write " + data + "USER.SL2";
    return false;
  }
  if (!write_whole(l.home + "/CONFIG.SL2", config_record(user_records[0], dates.previous_call))) {
    why = "cannot write " + l.home + "/CONFIG.SL2";
    return false;
  }
  // Records 0 (unused) to 2: one per node.
  if (!write_whole(data + "NODES.SL2", Bytes(kNodeRecordSize * 3, 0))) {
    why = "cannot write " + data + "NODES.SL2";
    return false;
  }
  if (!WriteStringsFile(under(l.home, kTextDir) + "STRINGS.SYS", prompt_strings())) {
    why = "cannot write STRINGS.SYS";
    return false;
  }

  std::vector<AreaSpec> subboards;
  for (const SubboardPlan& s : Subboards()) {
    AreaSpec a;
    a.name = s.name;
    a.data_path = kMessageDir;
    a.title = s.title;
    a.access_level = s.level;
    a.moderator = "SYSOP";
    subboards.push_back(a);

    // Level, title and moderator stand both in the list entry and in the base's own header;
    // filling them from one plan keeps the two the same.
    BaseHeader h;
    h.access_level = s.level;
    h.title = s.title;
    h.moderator = "SYSOP";
    h.max_messages = 500;
    h.purge = 1;
    h.pack = s.pack ? 1 : 0;
    h.join = s.join ? 1 : 0;
    BaseWriter w;
    // The stem is the real path, such as DIR/BBS/MSGS/TECH, while the entry in SUBBOARD.SL2 keeps
    // the relative MSGS\.
    const std::string stem = under(l.home, kMessageDir) + s.name;
    if (!w.Create(stem, h)) {
      why = "cannot create the message base " + stem;
      return false;
    }
  }
  if (WriteSubboardFile(data + "SUBBOARD.SL2", subboards).size() != subboards.size()) {
    why = "cannot write " + data + "SUBBOARD.SL2";
    return false;
  }

  std::vector<AreaSpec> dirs;
  for (const DirectoryPlan& d : directories()) {
    // Title and level come from the same plan that write_directory_file uses for the directory's
    // own header, so the list and the file agree.
    dirs.push_back({d.name, kFilesDir, d.title, d.level, 0, 0, ""});
    const std::string path = under(l.home, kFilesDir) + d.name + ".SL2";
    if (!write_directory_file(path, d, dates)) {
      why = "cannot write the file directory " + path;
      return false;
    }
  }
  if (WriteDirectoryFile(data + "FILEDIR.SL2", dirs).size() != dirs.size()) {
    why = "cannot write " + data + "FILEDIR.SL2";
    return false;
  }

  // The door's files need nothing written above except the door directory, so their place at the
  // end is not a dependency.
  if (!write_door_files(l)) {
    why = "cannot write TELMOR.CFG and TELMOR.USR in " + l.door;
    return false;
  }
  return true;
}

}  // namespace telmor::sysop::demo
