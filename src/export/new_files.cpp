/*
 * Builds the list by walking each directory's chain of file entries from the newest down and
 * writing one line per file until one is older than the previous call. WriteNewFilesList owns the
 * output file, list_directories opens one directory after another, and list_directory writes the
 * lines. Failures go two ways: a failed read of the host's files travels up as a Status, while a
 * failed write sets a flag that ends the walk and has the list erased.
 */
#include "export/new_files.h"

#include <unordered_set>

#include "export/export_screen.h"
#include "export/packet_file.h"
#include "host/area_list.h"
#include "host/shared_file.h"
#include "host/system_config.h"
#include "platform/console.h"

namespace telmor {
namespace {

namespace dh = directory_header;
namespace fe = file_entry;

constexpr uint8_t kFreeEntry = 0xFF;

const std::string kRule(80, '\xC4');
const std::string kDoubleRule(80, '\xCD');

DateBytes previous_call_date(const SystemConfig& c) {
  return {c.Byte(cfg::kPreviousCallDate), c.Byte(cfg::kPreviousCallDate + 1),
          c.Byte(cfg::kPreviousCallDate + 2)};
}

// Dates carry no time, so a file added on the very day of the previous call counts as new. An
// invalid date on either side compares as -1 and so is not new.
bool is_new(const FileEntry& e, const DateBytes& since) { return CompareDates(e.date, since) >= 0; }

// Lists one directory from its newest entry down the older-entry chain
// while the files are new. The chain is bounded by the file's record count
// and ends at a record already listed, a free record or a link outside the
// file. False when a write of the list failed; a failed read of the
// directory's file is the failure.
Result<bool> list_directory(SharedFile& f, const DirectoryEntry& d, int32_t newest,
                            PacketFile& out, uint16_t& count, int32_t& lines,
                            const DateBytes& since) {
  TELMOR_ASSIGN(const int32_t records, RecordCount(f));
  // At least 215 bytes even when the file's records are shorter, so the flag at offset 214 can be
  // decoded; bytes the read does not fill stay zero.
  Bytes buf(std::max<size_t>(f.record_size, fe::kMinimumSize), 0);
  auto read_entry = [&](int32_t n, FileEntry& e) -> Result<bool> {
    if (n < 1 || n > records) return false;
    TELMOR_TRY(ReadRecord(f, n, buf.data()));
    e = DecodeFileEntry(buf);
    return e.status != kFreeEntry;
  };
  FileEntry e;
  // The newest entry is tested before the heading is written, so a directory with nothing new
  // leaves no trace in the list and still counts as a success.
  TELMOR_ASSIGN(const bool listed, read_entry(newest, e));
  if (!listed || !is_new(e, since)) return true;

  out.WriteLine(Centred(d.name));
  out.WriteLine(Centred("\xB0\xB1\xB2 " + d.title + " \xB2\xB1\xB0"));
  out.WriteLine();
  out.WriteLine("  Filename   St  Size  D/Ls  Date      Description");
  out.WriteLine(kRule);
  if (out.Failed()) return false;

  std::unordered_set<int32_t> seen{newest};
  for (;;) {
    ShowSpinner('/');
    ++count;
    ++lines;
    out.WriteLine(NewFileLine(e));
    if (out.Failed()) return false;
    const int32_t older = e.older;
    ShowSpinner('\\');
    if (older == 0 || !seen.insert(older).second) break;
    TELMOR_ASSIGN(const bool read, read_entry(older, e));
    if (!read || !is_new(e, since)) break;
  }
  out.WriteLine(kDoubleRule);
  out.WriteLine();
  return !out.Failed();
}

// Every directory of the list the user may see, each from its own file;
// `error` is set when a write of the list failed.
Status list_directories(const SystemConfig& config, const UserRecord& user, PacketFile& out,
                        uint16_t& count, int32_t& lines, bool& error) {
  AreaList list;
  TELMOR_TRY(LoadDirectoryList(list, config));
  auto& dirs = list.directories;
  for (size_t i = 0; i < dirs.size() && !error; ++i) {
    DirectoryEntry& d = dirs[i];
    const std::string assigned = d.data_path + d.name + ".SL2";
    SharedFile f;  // its file closes when it goes, on every way out
    AssignHostFile(f, config, assigned);
    TELMOR_ASSIGN(const bool opened, OpenShared(f));
    if (!opened) continue;
    Bytes hb(kDirectoryHeaderSize, 0);
    TELMOR_TRY(ReadAt(f, hb.data(), kDirectoryHeaderOffset, kDirectoryHeaderSize));
    const DirectoryHeader h = DecodeDirectoryHeader(hb);
    // The heading prints the title from the list entry, so the header's values go into the list
    // before list_directory gets dirs[i].
    RefreshDirectoryEntry(list, d.name, h.title, h.access_level, h.read_attributes);
    const bool may = AccessAllowed(h.access_level, h.read_attributes, user.FileLevel(),
                                   user.AttributeFlags());
    if (may && h.newest != 0) {
      TELMOR_ASSIGN(const bool written, list_directory(f, dirs[i], h.newest, out, count, lines,
                                                       previous_call_date(config)));
      if (!written) error = true;
    }
    CloseShared(f);
  }
  return {};
}

}  // namespace

DirectoryHeader DecodeDirectoryHeader(std::span<const uint8_t> b) {
  DirectoryHeader h;
  h.newest = GetI32(b, dh::kNewest);
  h.access_level = GetU8(b, dh::kLevel);
  h.read_attributes = GetU32(b, dh::kAttributes);
  h.title = GetText(b, dh::kTitle, dh::kTitleWidth);
  return h;
}

FileEntry DecodeFileEntry(std::span<const uint8_t> b) {
  FileEntry e;
  e.status = GetU8(b, fe::kStatus);
  e.older = GetI32(b, fe::kOlder);
  e.name = GetText(b, fe::kName, fe::kNameWidth);
  e.description = GetText(b, fe::kDescription, fe::kDescriptionWidth);
  e.size = GetI32(b, fe::kSize);
  e.date = {GetU8(b, fe::kDate), GetU8(b, fe::kDate + 1), GetU8(b, fe::kDate + 2)};
  e.downloads = GetI32(b, fe::kDownloads);
  e.flag = GetU8(b, fe::kFlag);
  return e;
}

// The -1 for an invalid date is also the answer for one day earlier, so a caller can go by the
// sign but not tell the two apart.
int32_t CompareDates(const DateBytes& a, const DateBytes& b) {
  const uint16_t da = DayNumber(a), db = DayNumber(b);
  if (da == 0 || db == 0) return -1;
  return static_cast<int32_t>(da) - static_cast<int32_t>(db);
}

// For 75 characters 5 columns are free: 2 go to the left and the resize adds 3 on the right.
std::string Centred(std::string_view text) {
  if (text.size() >= 80) return std::string(text);
  const size_t left = (80 - text.size()) / 2;
  std::string s(left, ' ');
  s += text;
  s.resize(80, ' ');
  return s;
}

// Fields of fixed width put 39 columns before the description, which is where its heading starts,
// as long as the numbers fit their widths. The division drops the remainder: a size value of 804
// shows as 100K, one below 8 as 0K.
std::string NewFileLine(const FileEntry& e) {
  std::string s = " ";
  s += PaddedTo(e.name, 13);
  s += e.flag != 0 ? '*' : ' ';
  s += RightAligned(e.size / 8, 5);
  s += 'K';
  s += RightAligned(e.downloads, 6);
  s += "  ";
  s += DateString("mm-dd-yy", e.date);
  s += "  ";
  s += e.description;
  return s;
}

Status WriteNewFilesList(const SystemConfig& config, const UserRecord& user, uint16_t& count) {
  PacketFile out(kNewFilesBufferSize);
  bool error = false;
  int32_t lines = 0;
  if (!out.Create(kNewFilesName)) {
    error = true;
  } else {
    out.WriteLine();
    out.WriteLine(Centred("Created by The CORDAL Engine 1.02"));
    out.WriteLine();
    out.WriteLine();
    if (out.Failed()) error = true;
    if (!error) {
      Status st = list_directories(config, user, out, count, lines, error);
      if (!st) {
        // The list stops where the host failed and is not kept.
        (void)out.Close();
        EraseFile(kNewFilesName);
        return st;
      }
    }
    // A short list may sit wholly in the buffer until this close, so its write failure shows up
    // only here.
    if (!out.Close()) error = true;
  }
  if (error || lines == 0) EraseFile(kNewFilesName);
  return {};
}

Result<bool> ListNewFilesIfWanted(const SystemConfig& config, bool wanted,
                                  const UserRecord& user) {
  if (!wanted || config.Byte(cfg::kNewFilesLevel) > user.FileLevel()) return false;
  ShowScanning(config, "FILES", 15);
  uint16_t count = 0;
  TELMOR_TRY(WriteNewFilesList(config, user, count));
  ShowAreaCount(config, count, " New Files");
  // A failed write erases the list but leaves the count of the lines begun, so the file itself is
  // looked for too.
  return count > 0 && RegularFileExists(kNewFilesName);
}

}  // namespace telmor
