// telmor-sysop config: TELMOR.CFG, the TELMOR.USR defaults record and a
// caller's permission to post under other names.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "commands.h"
#include "host/door_config.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"

namespace telmor::sysop {

// Edits the door's two binary files through FIELD=VALUE arguments. ConfigCommand strips the
// options, picks the action and takes one of two paths. TELMOR.CFG is read whole, changed in
// memory by apply_config_field and replaced by write_whole; TELMOR.USR is locked and a single
// record in it is read, changed and written in place. The apply functions return an empty string
// for success and an error text otherwise, and the first error ends the command before its record
// is written.
const char* kConfigHelp =
    "Usage: telmor-sysop config [-d DIR] create [--force] [FIELD=VALUE ...]\n"
    "       telmor-sysop config [-d DIR] show\n"
    "       telmor-sysop config [-d DIR] set FIELD=VALUE [...]\n"
    "       telmor-sysop config [-d DIR] defaults [SETTING=VALUE ...]\n"
    "       telmor-sysop config [-d DIR] other-names NAME on|off\n"
    "\n"
    "Works on TELMOR.CFG and TELMOR.USR in the door directory DIR (default: the\n"
    "current directory). `create` writes a new TELMOR.CFG (refused when one exists,\n"
    "unless --force is given); `set` changes single fields; `defaults` creates or\n"
    "replaces the defaults record (record 0) of TELMOR.USR; `other-names` lets a\n"
    "caller post under other names (on) or not (off). A value that does not fit its\n"
    "field is refused and nothing is written.\n"
    "\n"
    "TELMOR.CFG fields:\n"
    "  bbs-id=TEXT            packet name, at most 6 characters (MYBBS: MYBBS1.QWK)\n"
    "  serial=TEXT            packet serial, at most 5 characters\n"
    "  phone=TEXT             BBS telephone number, at most 14 characters\n"
    "  location=TEXT          BBS location, at most 25 characters\n"
    "  sysop=TEXT             the sysop's name, at most 25 characters\n"
    "  sysop-conversion=on|off  show and take the sysop's name as SYSOP\n"
    "  strip-tear-lines=on|off  strip tear lines from uploaded replies\n"
    "  download-dir=DIR       where a local caller's packet is put (at most 70)\n"
    "  upload-dir=DIR         where a local caller's reply packet is taken from\n"
    "  limit-300=S/P  limit-1200=S/P  limit-2400=S/P  limit-9600=S/P\n"
    "  limit-local=S/P  limit-6=S/P\n"
    "                         most messages from one subboard (S) and in the whole\n"
    "                         packet (P), each 0..32767\n"
    "  hold-days=N            days a packet or reply cut off by a dropped call is\n"
    "                         kept for the caller's next call, 1..255 (default 3)\n"
    "\n"
    "Defaults settings:\n"
    "  protocol=X|Y|Z  packet-type=Q|T  new-files=on|off  own-messages=on|off\n"
    "  update-pointers=on|off  counter=1..99  other-names=on|off\n"
    "  qwk-extensions=on|off  QWK packets carry TOREADER.EXT and whole subjects\n"
    "                         (on unless set off)\n";

namespace {

// The index is also the index into PacketLimits, so the order here must match that array. Slot 0
// has no name and the loops start at 1.
constexpr const char* kLimitNames[7] = {"",          "limit-300",   "limit-1200", "limit-2400",
                                        "limit-9600", "limit-local", "limit-6"};

int fail(const std::string& why) {
  std::fprintf(stderr, "telmor-sysop config: %s\n", why.c_str());
  return 1;
}

// Takes three lower-case spellings for each state. Anything else gives nullopt, which must be
// tested apart from false, since false is a valid "off".
std::optional<bool> on_off(const std::string& v) {
  if (v == "on" || v == "yes" || v == "1") return true;
  if (v == "off" || v == "no" || v == "0") return false;
  return std::nullopt;
}

// Accepts a decimal number only if the whole text is used up and it lies in lo..hi: "12x" stops at
// the x and is refused. The empty string needs its own test, because strtol would return 0 for it
// with nothing left over. out is set only on success.
bool parse_int(const std::string& v, long lo, long hi, long& out) {
  if (v.empty()) return false;
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  if (*end || n < lo || n > hi) return false;
  out = n;
  return true;
}

// Applies FIELD=VALUE to the configuration; an error text when refused.
std::string apply_config_field(DoorConfig& c, const std::string& arg) {
  // Splits at the first '=', so a value may hold more of them: "location=A=B" sets the location to
  // "A=B".
  auto eq = arg.find('=');
  if (eq == std::string::npos) return "expected FIELD=VALUE, got \"" + arg + "\"";
  std::string f = arg.substr(0, eq), v = arg.substr(eq + 1);
  // Stores v in the field if it fits and leaves the field alone if not: bbs-id=MYBBS12 has 7
  // characters and is refused at a maximum of 6. An empty value is accepted and clears the field.
  auto text = [&](std::string& field, size_t max) -> std::string {
    if (v.size() > max)
      return f + " takes at most " + std::to_string(max) + " characters (\"" + v + "\" has " +
             std::to_string(v.size()) + ")";
    field = v;
    return {};
  };
  if (f == "bbs-id") return text(c.BbsId, 6);
  if (f == "serial") return text(c.PacketSerial, 5);
  if (f == "phone") return text(c.BbsPhone, 14);
  if (f == "location") return text(c.BbsLocation, 25);
  if (f == "sysop") return text(c.SysopName, 25);
  if (f == "download-dir") return text(c.DownloadDirectory, 70);
  if (f == "upload-dir") return text(c.UploadDirectory, 70);
  if (f == "sysop-conversion" || f == "strip-tear-lines") {
    auto b = on_off(v);
    if (!b) return f + " takes on or off, not \"" + v + "\"";
    (f == "sysop-conversion" ? c.SysopNameConversion : c.StripTearLines) = *b;
    return {};
  }
  if (f == "hold-days") {
    long n = 0;
    if (!parse_int(v, 1, 255, n)) return "hold-days takes 1..255, not \"" + v + "\"";
    c.HoldDays = static_cast<uint8_t>(n);
    return {};
  }
  for (size_t k = 1; k <= 6; ++k) {
    if (f != kLimitNames[k]) continue;
    auto slash = v.find('/');
    long sub = 0, pkt = 0;
    // Both halves must parse before the pair is stored. "limit-2400=200/800" sets slot 3 to {200,
    // 800}; "200" has no slash and "1/2/3" leaves "2/3" as the second number, so both are refused.
    if (slash == std::string::npos || !parse_int(v.substr(0, slash), 0, 32767, sub) ||
        !parse_int(v.substr(slash + 1), 0, 32767, pkt))
      return f + " takes SUBBOARD/PACKET with each between 0 and 32767, not \"" + v + "\"";
    c.PacketLimits[k] = {static_cast<int16_t>(sub), static_cast<int16_t>(pkt)};
    return {};
  }
  return "unknown field \"" + f + "\" (see telmor-sysop config --help)";
}

// Works like apply_config_field, but on one user's settings. Values of protocol and packet-type
// are single capital letters and are stored as that character.
std::string apply_settings_field(UserSettings& s, const std::string& arg) {
  auto eq = arg.find('=');
  if (eq == std::string::npos) return "expected SETTING=VALUE, got \"" + arg + "\"";
  std::string f = arg.substr(0, eq), v = arg.substr(eq + 1);
  if (f == "protocol") {
    if (v != "X" && v != "Y" && v != "Z") return "protocol takes X, Y or Z";
    s.TransferProtocol = v[0];
    return {};
  }
  if (f == "packet-type") {
    if (v != "Q" && v != "T") return "packet-type takes Q or T";
    s.PacketType = v[0];
    return {};
  }
  if (f == "qwk-extensions") {
    auto b = on_off(v);
    if (!b) return f + " takes on or off, not \"" + v + "\"";
    // The field is stored inverted: "on" writes 0 and "off" writes 1.
    s.QwkExtensionsOff = *b ? 0 : 1;
    return {};
  }
  if (f == "counter") {
    long n = 0;
    if (!parse_int(v, 1, 99, n)) return "counter takes 1..99";
    s.PacketCounter = static_cast<uint8_t>(n);
    return {};
  }
  // What is left are plain 0/1 flags, so the name only selects which byte to set. A null pointer
  // means an unknown name, and that is reported before the value is looked at.
  uint8_t* flag = f == "new-files"         ? &s.NewFilesList
                  : f == "own-messages"    ? &s.OwnMessages
                  : f == "update-pointers" ? &s.UpdatePointers
                  : f == "other-names"     ? &s.PostUnderOtherNames
                                           : nullptr;
  if (!flag) return "unknown setting \"" + f + "\" (see telmor-sysop config --help)";
  auto b = on_off(v);
  if (!b) return f + " takes on or off, not \"" + v + "\"";
  *flag = *b ? 1 : 0;
  return {};
}

// Returns false both when the file cannot be opened and when reading fails; use out only after
// true, since it is already resized before the read.
bool read_whole(const std::string& path, Bytes& out) {
  DosFile f;
  if (f.Open(path, OpenMode::kReadOnly) != kDosOk) return false;
  int64_t size = f.Size();
  if (size < 0) return false;
  out.assign(static_cast<size_t>(size), 0);
  return f.ReadAt(0, out.data(), out.size()) == kDosOk;
}

// Replaces the file as a whole: written beside it, then renamed over it.
bool write_whole(const std::string& path, const Bytes& data) {
  // The temporary file lies in the same directory, so the rename stays within one file system and
  // swaps the file in one step. If the write or the rename fails, the temporary file is removed
  // and the old file is still in place.
  std::string tmp = path + ".new";
  DosFile f;
  if (f.Open(tmp, OpenMode::kCreate) != kDosOk) return false;
  bool ok = f.WriteAt(0, data.data(), data.size()) == kDosOk;
  f.Commit();
  f.Close();
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::string yes(bool b) { return b ? "on" : "off"; }

// Prints each field under the name that apply_config_field accepts, so an output line can be given
// back to `set` as an argument. The hold time comes from HoldAgeDays, not straight from the stored
// field.
void show(const DoorConfig& c) {
  std::printf("bbs-id=%s\nserial=%s\nphone=%s\nlocation=%s\nsysop=%s\n", c.BbsId.c_str(),
              c.PacketSerial.c_str(), c.BbsPhone.c_str(), c.BbsLocation.c_str(),
              c.SysopName.c_str());
  std::printf("sysop-conversion=%s\nstrip-tear-lines=%s\n", yes(c.SysopNameConversion).c_str(),
              yes(c.StripTearLines).c_str());
  std::printf("download-dir=%s\nupload-dir=%s\n", c.DownloadDirectory.c_str(),
              c.UploadDirectory.c_str());
  for (size_t k = 1; k <= 6; ++k)
    std::printf("%s=%d/%d\n", kLimitNames[k], c.PacketLimits[k].per_subboard,
                c.PacketLimits[k].per_packet);
  std::printf("hold-days=%d\n", HoldAgeDays(c));
}

}  // namespace

int ConfigCommand(const Args& in) {
  Args args = in;
  std::string dir = ".";
  bool force = false;
  // Removes -d DIR and --force wherever they stand, leaving the action first. After an erase i
  // stays put, because the next argument has moved into its place: "set -d /door serial=1" becomes
  // "set serial=1". A -d without a value is not removed.
  for (size_t i = 0; i < args.size();) {
    if (args[i] == "-d" && i + 1 < args.size()) {
      dir = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    } else if (args[i] == "--force") {
      force = true;
      args.erase(args.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  if (args.empty()) return fail("missing action (create, show, set, defaults, other-names)");
  const std::string action = args[0];
  const Args rest(args.begin() + 1, args.end());
  const std::string cfg_path = ResolveDosPath("TELMOR.CFG", dir);
  const std::string usr_path = ResolveDosPath("TELMOR.USR", dir);

  if (action == "create" || action == "set" || action == "show") {
    DoorConfig c;
    Bytes raw;
    bool exists = read_whole(cfg_path, raw);
    if (action == "create") {
      // With --force the old contents are not used: the new file starts from a fresh DoorConfig
      // and the limits below, each given as {per subboard, per packet}, before the arguments are
      // applied.
      if (exists && !force) return fail(cfg_path + " exists (use set, or create --force)");
      c.PacketLimits[1] = {50, 200};
      c.PacketLimits[2] = {100, 400};
      c.PacketLimits[3] = {200, 800};
      c.PacketLimits[4] = {400, 2000};
      c.PacketLimits[5] = {1000, 5000};
      c.PacketLimits[6] = {400, 2000};
    } else {
      if (!exists) return fail("cannot read " + cfg_path);
      // A file that is too short cannot be parsed and is refused; a longer one is cut to
      // kDoorConfigSize first.
      if (raw.size() < kDoorConfigSize)
        return fail(cfg_path + " is " + std::to_string(raw.size()) + " bytes, not " +
                    std::to_string(kDoorConfigSize));
      raw.resize(kDoorConfigSize);
      c = ParseDoorConfig(raw);
    }
    if (action == "show") {
      if (!rest.empty()) return fail("show takes no arguments");
      show(c);
      return 0;
    }
    if (action == "set" && rest.empty()) return fail("set needs FIELD=VALUE");
    // Every argument is applied to the copy in memory before anything is written, so "set serial=1
    // hold-days=300" changes nothing at all: the second value is refused and the first is dropped
    // with it.
    for (const auto& a : rest)
      if (auto e = apply_config_field(c, a); !e.empty()) return fail(e);
    if (!write_whole(cfg_path, SerializeDoorConfig(c))) return fail("cannot write " + cfg_path);
    return 0;
  }

  if (action == "defaults" || action == "other-names") {
    // TELMOR.USR is changed in place under the same whole-file write lock the
    // door takes for its saves, so a caller's save on another node is never
    // lost to a replaced file.
    std::optional<bool> flag;
    // The arguments are checked before the file is opened, so a mistyped command never takes the
    // lock.
    if (action == "other-names") {
      if (rest.size() != 2) return fail("other-names takes NAME and on|off");
      flag = on_off(rest[1]);
      if (!flag) return fail("other-names takes on or off, not \"" + rest[1] + "\"");
      if (rest[0].empty() || rest[0].size() > 25)
        return fail("a caller's name has 1 to 25 characters");
    }
    DosFile f;
    // `defaults` may be the first to need the file, hence the kAppend open; it is then reopened
    // for read and write, because record 0 is read and rewritten at offset 0. `other-names` needs
    // an existing defaults record and opens the file directly.
    int e = f.Open(usr_path, action == "defaults" ? OpenMode::kAppend : OpenMode::kReadWrite);
    if (e == kDosOk && action == "defaults") {
      f.Close();
      e = f.Open(usr_path, OpenMode::kReadWrite);
    }
    if (e != kDosOk) return fail("cannot open " + usr_path + " (DOS error " + std::to_string(e) + ")");
    // The lock must be held before the size is read: the place of an appended record is worked out
    // from that size, and a node adding a record in between would have it overwritten.
    if (f.LockRegion(0, 0, true) != kDosOk) return fail(usr_path + " is being written by a node; try again");
    int64_t size = f.Size();
    // Counts whole records only; a size that cannot be read counts as none.
    size_t count = size < 0 ? 0 : static_cast<size_t>(size) / kUserSettingsSize;
    Bytes rec(kUserSettingsSize, 0);
    if (action == "defaults") {
      UserSettings s;
      // An existing defaults record is the starting point, so settings not named on the command
      // line keep their values. Without one, a fresh UserSettings is used.
      if (count > 0 && f.ReadAt(0, rec.data(), rec.size()) == kDosOk) s = ParseUserSettings(rec);
      for (const auto& a : rest)
        if (auto err = apply_settings_field(s, a); !err.empty()) return fail(err);
      // Record 0 carries no name; that sets it apart from the callers' records, which are searched
      // by name from record 1.
      s.name.clear();
      rec = SerializeUserSettings(s);
      if (f.WriteAt(0, rec.data(), rec.size()) != kDosOk) return fail("cannot write " + usr_path);
      return 0;
    }
    if (count == 0) return fail(usr_path + " has no defaults record (run config defaults first)");
    // The caller's record is the first after record 0 that carries his name;
    // without one he gets a copy of the defaults, appended.
    size_t at = 0;
    // Record 0 is never searched, so at == 0 can mean "not found". The loop stops at the first
    // match before reading further, which leaves that record in rec: with 4 records and the name
    // in record 2, it ends with at = 2 and rec holding record 2.
    for (size_t n = 1; n < count && at == 0; ++n) {
      if (f.ReadAt(static_cast<int64_t>(n * kUserSettingsSize), rec.data(), rec.size()) != kDosOk)
        return fail("cannot read " + usr_path);
      if (GetText(rec, 0, 26) == rest[0]) at = n;
    }
    // rec now holds the last record read, or zeros if there was none, so the defaults must be read
    // again. Writing at index count puts the copy behind the last whole record: with 4 records (0
    // to 3) it becomes record 4.
    if (at == 0) {
      if (f.ReadAt(0, rec.data(), rec.size()) != kDosOk) return fail("cannot read " + usr_path);
      at = count;
    }
    UserSettings s = ParseUserSettings(rec);
    // Needed for a new record, whose copy of the defaults has no name; for a found record it
    // writes the same name again. All other settings stay as parsed.
    s.name = rest[0];
    s.PostUnderOtherNames = *flag ? 1 : 0;
    rec = SerializeUserSettings(s);
    if (f.WriteAt(static_cast<int64_t>(at * kUserSettingsSize), rec.data(), rec.size()) != kDosOk)
      return fail("cannot write " + usr_path);
    return 0;
  }
  return fail("unknown action \"" + action + "\"");
}

}  // namespace telmor::sysop
