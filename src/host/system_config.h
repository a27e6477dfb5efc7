// The node's configuration record CONFIG.SL2, the node table NODES.SL2, the
// resident-host presence check, and where the host's files lie.
//
// CONFIG.SL2 (one record of 6858 bytes; the fields the door reads):
//   off  size  field
//     0    57  system name (text)
//    57     2  NodeNumber (signed)
//    59     2  number of nodes (signed)
//    61     2  configuration version, at least 200
//    63    46  first directory searched for STRINGS.SYS (text, max 45)
//   109    46  second directory searched for STRINGS.SYS
//   155    46  data directory (USER.SL2, NODES.SL2, SUBBOARD.SL2, FILEDIR.SL2)
//   616     4  CurrentUserRecord (signed)
//   686     3  date of the caller's previous call (year, month, day bytes)
//   689     1  RemoteCaller
//   691     1  SpeedCode: 2 = 300, 4 = 1200, 5 = 2400, 7 = 9600 bit/s
//   693     1  AnsiColor
//   709     1  ComPortIndex 1..8
//   807     1  HardwareFlow
//   816     1  TimingMethod 0..2
//  2147..2157  colours: normal, bar fg, bar bg, -, heading, emphasis, -, hot key, -, -, item
//  2159  8x14  ComPortTable: +0 IoBase, +2 Irq, +4 PortKind
//  5803     1  lowest file access level that gets the new-files list
//
// NODES.SL2: 128-byte records without header, record k for node k.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/shared_file.h"
#include "host/status.h"
#include "platform/bytes.h"
#include "platform/dos_file.h"
#include "platform/pick_menu.h"

namespace telmor {

constexpr size_t kConfigRecordSize = 6858;
constexpr size_t kNodeRecordSize = 128;

namespace cfg {
constexpr size_t kSystemName = 0;
constexpr size_t kNodeNumber = 57;
constexpr size_t kNodeCount = 59;
constexpr size_t kVersion = 61;
constexpr size_t kStringsDir1 = 63;
constexpr size_t kStringsDir2 = 109;
constexpr size_t kDataDir = 155;
constexpr size_t kDirWidth = 46;
constexpr size_t kCurrentUserRecord = 616;
constexpr size_t kPreviousCallDate = 686;
constexpr size_t kRemoteCaller = 689;
constexpr size_t kSpeedCode = 691;
constexpr size_t kAnsiColor = 693;
constexpr size_t kComPortIndex = 709;
constexpr size_t kHardwareFlow = 807;
constexpr size_t kTimingMethod = 816;
constexpr size_t kNormalColor = 2147;
constexpr size_t kBarForeground = 2148;
constexpr size_t kBarBackground = 2149;
constexpr size_t kHeadingColor = 2151;
constexpr size_t kEmphasisColor = 2152;
constexpr size_t kHotKeyColor = 2154;
constexpr size_t kItemColor = 2157;
constexpr size_t kComPortTable = 2159;
constexpr size_t kComPortEntrySize = 14;
constexpr size_t kNewFilesLevel = 5803;
}  // namespace cfg

// The node's configuration as the run holds it: the CONFIG.SL2 record
// (zero-filled until loaded), the values derived from it, and where the BBS
// home directory lies.
struct SystemConfig {
  Bytes record = Bytes(kConfigRecordSize, 0);
  int NodeNumber = 0;
  int node_count = 0;
  bool MultiNode = false;    // more than one node (locks are taken either way)
  uint8_t TimingMethod = 0;  // how retries reckon their pauses (see host/waits.h)
  std::string home_text;     // the home directory as a DOS text ("" or SLBBS + "\")
  std::string home_posix;    // the same as an absolute POSIX directory

  uint8_t Byte(size_t off) const { return GetU8(record, off); }
  int16_t I16(size_t off) const { return GetI16(record, off); }
  int32_t I32(size_t off) const { return GetI32(record, off); }
  std::string Text(size_t off, size_t width) const { return GetText(record, off, width); }

  std::string SystemName() const { return Text(cfg::kSystemName, 57); }
  std::string DataDirectory() const { return Text(cfg::kDataDir, cfg::kDirWidth); }
  int32_t CurrentUserRecord() const { return I32(cfg::kCurrentUserRecord); }
  bool RemoteCaller() const { return Byte(cfg::kRemoteCaller) != 0; }
  uint8_t SpeedCode() const { return Byte(cfg::kSpeedCode); }
  bool AnsiColor() const { return Byte(cfg::kAnsiColor) != 0; }
  uint8_t ComPortIndex() const { return Byte(cfg::kComPortIndex); }
  bool HardwareFlow() const { return Byte(cfg::kHardwareFlow) != 0; }
  uint8_t NormalColor() const { return Byte(cfg::kNormalColor); }
  uint8_t HeadingColor() const { return Byte(cfg::kHeadingColor); }
  uint8_t EmphasisColor() const { return Byte(cfg::kEmphasisColor); }
  // The colours of the pick menus.
  MenuColors MenuScheme() const {
    return {Byte(cfg::kNormalColor), Byte(cfg::kBarForeground), Byte(cfg::kBarBackground),
            Byte(cfg::kHotKeyColor), Byte(cfg::kItemColor)};
  }

  // The BBS home directory as an absolute POSIX path (where CONFIG.SL2 was
  // found), and a host path text resolved against it (against the current
  // directory while no home is known).
  const std::string& BbsHomeDirectory() const { return home_posix; }
  std::string HostPath(std::string_view dos_text) const;
};

// Names a host file by the text the door assigns it, resolved against the
// home directory, and gives it the system's timing method for its retries.
void AssignHostFile(SharedFile& f, const SystemConfig& c, const std::string& assigned);

// CONFIG.SL2 and NODES.SL2, open from LoadSystemConfig to CloseSystemFiles
// (or the end of the object).
class SystemFiles {
 public:
  SystemFiles() = default;
  ~SystemFiles() { CloseSystemFiles(); }
  SystemFiles(const SystemFiles&) = delete;
  SystemFiles& operator=(const SystemFiles&) = delete;

  // Finds, checks and reads CONFIG.SL2 into `config` and opens and extends
  // NODES.SL2. Failures, with both files closed again:
  //   kNotFound  CONFIG.SL2 in neither place
  //   kOpen      CONFIG.SL2, or NODES.SL2 in both places, cannot be opened
  //   kVersion   CONFIG.SL2 of the wrong size, or a version below 200
  //   kRead      the record cannot be read (the DOS code), file CONFIG.SL2
  //   kSize      the size of NODES.SL2 cannot be taken
  Status LoadSystemConfig(SystemConfig& config);
  void CloseSystemFiles();

  SharedFile& NodeTable() { return nodes_; }

 private:
  DosFile config_file_;
  SharedFile nodes_;  // byte-wise: the node table has no shared header
};

// The presence check: the resident host is present when SLBBS_RESIDENT is
// set and neither empty nor "0".
bool FindBbsResident();

// Appends "\" to a non-empty text not ending in ":" or "\".
std::string AddBackslash(std::string_view text);

}  // namespace telmor
