// Block checks of the transfer protocols: the 8-bit sum of XMODEM, the
// CRC-16 of XMODEM/YMODEM/ZMODEM (CCITT polynomial 1021h, start 0, sent high
// byte first) and the CRC-32 of ZMODEM (the reflected IEEE polynomial, start
// and final complement, sent low byte first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace telmor::serial {

uint8_t Checksum8(std::span<const uint8_t> data);

inline constexpr uint16_t kCrc16Start = 0;
uint16_t Crc16Update(uint16_t crc, uint8_t byte);
uint16_t Crc16(std::span<const uint8_t> data, uint16_t crc = kCrc16Start);

// The running value starts at kCrc32Start; the check sent is its complement
// (crc32() returns the finished, complemented value).
inline constexpr uint32_t kCrc32Start = 0xFFFFFFFFu;
uint32_t Crc32Update(uint32_t crc, uint8_t byte);
uint32_t Crc32Run(std::span<const uint8_t> data, uint32_t crc);
uint32_t Crc32(std::span<const uint8_t> data);

}  // namespace telmor::serial
