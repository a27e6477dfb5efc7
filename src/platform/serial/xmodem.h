// XMODEM (checksum and CRC-16, 128-byte blocks), XMODEM-1K and YMODEM batch.
//
// Frame: SOH (128 data bytes) or STX (1024), block number, its complement,
// the data, then the 8-bit sum or the CRC-16 high byte first. The receiver
// starts with 'C' (CRC) or NAK (sum) and answers each block with ACK or NAK;
// EOT ends a file. YMODEM sends a block 0 first with the name, NUL, and the
// size in decimal (then the time and mode in octal), and ends the batch with
// an empty block 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial/session.h"

namespace telmor::serial {

inline constexpr uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18,
                         kSub = 0x1A;

struct XmodemOptions {
  bool one_k = false;  // 1024-byte blocks (XMODEM-1K; always for YMODEM data)
  bool batch = false;  // YMODEM
};

// One frame as it goes on the line. `crc` false: the 8-bit sum.
std::vector<uint8_t> XmodemFrame(uint8_t number, const uint8_t* data, size_t size, bool crc);

// YMODEM block 0 for a file ("" name: the end of the batch); its size is
// 128 unless the header needs 1024.
std::vector<uint8_t> YmodemHeaderBlock(const std::string& name, uint64_t size, int64_t mtime);
// Reads a block 0: false when it holds no name (end of batch).
bool YmodemParseHeader(const std::vector<uint8_t>& data, std::string& name, uint64_t& size, bool& has_size);

// Sends the files (XMODEM: exactly one). Returns a `TransferStatusCode`.
int XmodemSend(Session& s, const std::vector<std::string>& paths, const XmodemOptions& opt);
// XMODEM: receives into dir/name, padding kept. YMODEM: the sender names the
// files, which pass the base-name rule; `received` gets the stored paths.
int XmodemReceive(Session& s, const std::string& dir, const std::string& name, const XmodemOptions& opt,
                   std::vector<std::string>* received);

}  // namespace telmor::serial
