// The files of a QWK packet beside MESSAGES.DAT: the packet description
// CONTROL.DAT, the conference index files NNN.NDX and PERSONAL.NDX, the
// door description DOOR.ID and, in a packet with the extension, the
// reader's area list TOREADER.EXT.
//
// TOREADER.EXT (CR LF text, one line per conference of CONTROL.DAT):
//   AREA <conference> <flags>
//   flags: a  the caller has joined it (all its messages come)
//          R  read-only: the caller may not post there
//          P  private replies only (the mail area)
//   A conference without a flag is written "AREA <conference>".
//
// Index record (5 bytes, no file header):
//   off  size  field
//     0     4  record of the message's header block in MESSAGES.DAT
//              (from 1; the banner block is 1), as an MSBIN single
//     4     1  low byte of the conference number
//
// MSBIN single (4 bytes):
//   off  field
//     0  mantissa bits 0-7
//     1  mantissa bits 8-15
//     2  bit 7: sign; bits 0-6: mantissa bits 16-22 (bit 23 is implied)
//     3  exponent (0 for the value 0)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "export/packet_file.h"

namespace telmor {

constexpr size_t kIndexRecordSize = 5;
constexpr const char* kControlFileName = "CONTROL.DAT";
constexpr const char* kPersonalIndexName = "PERSONAL.NDX";
constexpr const char* kDoorIdName = "DOOR.ID";
constexpr const char* kToReaderName = "TOREADER.EXT";
constexpr size_t kControlBufferSize = 1024;
constexpr size_t kDoorIdBufferSize = 128;

// A whole number as a Microsoft binary single; the low mantissa bits of a
// value beyond 24 bits are dropped, not rounded.
std::array<uint8_t, 4> MsbinReal(int32_t value);

// "007.NDX" for conference 7: at least three digits, all of them for 1000
// and above.
std::string IndexFileName(int32_t conference);

// One index file: created empty, records appended, and at the end closed
// and erased when it holds none.
class IndexFile {
 public:
  IndexFile() : file_(kIndexRecordSize * 4096) {}
  bool Create(const std::string& path) {
    count_ = 0;
    return file_.Create(path);
  }
  bool IsOpen() const { return file_.IsOpen(); }
  void Append(int32_t header_record, int32_t conference);
  int32_t Count() const { return count_; }
  bool Failed() const { return file_.Failed(); }
  // Closes the file, and erases it when it holds no record. False when
  // closing or erasing failed.
  bool Finish();

 private:
  PacketFile file_;
  int32_t count_ = 0;
};

// What CONTROL.DAT and DOOR.ID say about the system.
struct PacketIdentity {
  std::string bbs_name;
  std::string bbs_location;
  std::string bbs_phone;
  std::string sysop_name;
  std::string packet_serial;
  std::string bbs_id;
  std::string caller_name;  // as line 7 shows it (the SYSOP conversion applied)
  std::string door_name;
  std::string door_version;
  int host_version = 0;
  bool extensions = false;  // the packet carries TOREADER.EXT and kludge lines
};

// Lines 1 to 11 of CONTROL.DAT; `areas` is the number of entries of the
// subboard list. The date and time are today's and now.
void WriteControlHead(PacketFile& control, const PacketIdentity& id, size_t areas);
// One conference pair: its number, then its name.
void WriteControlArea(PacketFile& control, int32_t conference, std::string_view name);
// The closing lines: WELCOME, NEWS, GOODBYE, 0.
void WriteControlTail(PacketFile& control);

// How the caller stands with one conference, for TOREADER.EXT.
struct ReaderArea {
  int32_t conference = 0;
  bool subscribed = false;
  bool read_only = false;
  bool private_only = false;
};

// "AREA 3 aP" and the like.
std::string ToReaderAreaLine(const ReaderArea& area);

// Writes DOOR.ID in the current directory; false when it cannot be written.
// With the extension it also says that names and subjects may come back in
// mixed case.
bool WriteDoorId(const PacketIdentity& id, const std::string& path = kDoorIdName);

}  // namespace telmor
