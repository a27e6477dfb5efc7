/*
 * Produces the small binary and text records that stand around a packet's messages. Whole numbers
 * pass through the MSBIN conversion into five-byte index records, and an index file counts them so
 * that closing it can drop an empty one. The control functions only add lines to a file the caller
 * holds open, so the caller must call head, areas and tail in that order.
 */
#include "export/qwk_files.h"

#include <bit>
#include <cstdio>

#include "platform/bytes.h"
#include "platform/dates.h"

namespace telmor {
namespace {

constexpr size_t kIndexRecordAt = 0;
constexpr size_t kIndexConferenceAt = 4;

constexpr uint32_t kImpliedBit = 1u << 23;
// The exponent of a value exactly 24 bits wide; each bit more or less moves it by one.
constexpr int kBaseExponent = 152;  // 128 + 24: the point just right of bit 23

}  // namespace

// Zero has no highest bit to imply, so it returns early as four zero bytes. For 5 the width is 3
// and the shift -21: the exponent is 131, the mantissa A00000h, and the bytes are 00 00 20 83.
std::array<uint8_t, 4> MsbinReal(int32_t value) {
  std::array<uint8_t, 4> out{};
  if (value == 0) return out;
  const bool negative = value < 0;
  // Negated as unsigned, because the lowest int32_t has no positive counterpart.
  uint32_t m = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // Shifted so that its highest bit is the implied one.
  const int shift = std::bit_width(m) - 24;
  const int e = kBaseExponent + shift;
  m = shift > 0 ? m >> shift : m << -shift;
  out[0] = static_cast<uint8_t>(m & 0xFF);
  out[1] = static_cast<uint8_t>((m >> 8) & 0xFF);
  // The implied bit is masked off and its place taken by the sign.
  out[2] = static_cast<uint8_t>(((m >> 16) & 0x7F) | (negative ? 0x80 : 0));
  out[3] = static_cast<uint8_t>(e);
  return out;
}

std::string IndexFileName(int32_t conference) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%03ld.NDX", static_cast<long>(conference));
  return buf;
}

void IndexFile::Append(int32_t header_record, int32_t conference) {
  std::array<uint8_t, kIndexRecordSize> r{};
  const auto real = MsbinReal(header_record);
  for (size_t i = 0; i < real.size(); ++i) PutU8(r, kIndexRecordAt + i, real[i]);
  // Conferences 256 apart share this byte: 300 is stored as 44.
  PutU8(r, kIndexConferenceAt, static_cast<uint8_t>(conference & 0xFF));
  file_.Write(std::string_view(reinterpret_cast<const char*>(r.data()), r.size()));
  ++count_;
}

// Erasing comes after closing and is tried even when closing failed; either failure gives false.
bool IndexFile::Finish() {
  bool ok = file_.Close();
  if (count_ == 0 && !EraseFile(file_.Path())) ok = false;
  return ok;
}

void WriteControlHead(PacketFile& c, const PacketIdentity& id, size_t areas) {
  c.WriteLine(id.bbs_name);
  c.WriteLine(id.bbs_location);
  c.WriteLine(id.bbs_phone);
  c.WriteLine(id.sysop_name + ", SysOp");
  c.WriteLine(id.packet_serial + "," + id.bbs_id);
  c.WriteLine(TodayString("mm-dd-yyyy") + "," + SecondsString("hh:mm:ss", SecondsSinceMidnight()));
  c.WriteLine(id.caller_name);
  c.WriteLine();
  c.WriteLine("0");
  c.WriteLine("0");
  // An empty list gives -1, as the count less one always has.
  c.WriteLine(std::to_string(static_cast<long long>(areas) - 1));
}

void WriteControlArea(PacketFile& c, int32_t conference, std::string_view name) {
  c.WriteLine(std::to_string(conference));
  c.WriteLine(name);
}

void WriteControlTail(PacketFile& c) {
  for (const char* line : {"WELCOME", "NEWS", "GOODBYE", "0"}) c.WriteLine(line);
}

std::string ToReaderAreaLine(const ReaderArea& area) {
  std::string flags;
  if (area.subscribed) flags += 'a';
  if (area.read_only) flags += 'R';
  if (area.private_only) flags += 'P';
  std::string line = "AREA " + std::to_string(area.conference);
  if (!flags.empty()) line += ' ' + flags;
  return line;
}

// Single writes are not checked; the result of closing answers for the file.
bool WriteDoorId(const PacketIdentity& id, const std::string& path) {
  PacketFile f(kDoorIdBufferSize);
  if (!f.Create(path)) return false;
  f.WriteLine("DOOR = " + id.door_name);
  f.WriteLine("VERSION = " + id.door_version);
  f.WriteLine("SYSTEM = Searchlight " + std::to_string(id.host_version));
  f.WriteLine("CONTROLNAME = " + id.door_name);
  f.WriteLine("CONTROLTYPE = ADD");
  f.WriteLine("CONTROLTYPE = DROP");
  f.WriteLine("CONTROLTYPE = RESET");
  if (id.extensions) f.WriteLine("MIXEDCASE = YES");
  return f.Close();
}

}  // namespace telmor
