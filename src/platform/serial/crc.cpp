/*
 * Computes an additive checksum and two table-driven CRCs, with the tables built at compile time.
 * The CRC-16 shifts left and the CRC-32 right, so their tables and update steps are not
 * interchangeable.
 */
#include "platform/serial/crc.h"

#include <array>

namespace telmor::serial {
namespace {

constexpr std::array<uint16_t, 256> make_crc16_table() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    // Entry 1 starts as 0100h, reaches 8000h after seven shifts and becomes 1021h on the eighth.
    for (int k = 0; k < 8; ++k)
      c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : (c << 1));
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> make_crc32_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    t[i] = c;
  }
  return t;
}

constexpr auto kCrc16Table = make_crc16_table();
constexpr auto kCrc32Table = make_crc32_table();

// Slicing by eight: eight table steps per 64 bits of data.
constexpr std::array<std::array<uint32_t, 256>, 8> make_crc32_slices() {
  // Each table advances the one before it by a zero byte, so t[k] holds a byte's effect after k
  // more bytes have followed.
  std::array<std::array<uint32_t, 256>, 8> t{};
  t[0] = make_crc32_table();
  for (int k = 1; k < 8; ++k)
    for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
constexpr auto kCrc32Slices = make_crc32_slices();

}  // namespace

uint8_t Checksum8(std::span<const uint8_t> data) {
  unsigned sum = 0;
  // The sum is kept modulo 256: 200 + 100 gives 44.
  for (uint8_t b : data) sum += b;
  return static_cast<uint8_t>(sum);
}

uint16_t Crc16Update(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ byte) & 0xFF]);
}

uint16_t Crc16(std::span<const uint8_t> data, uint16_t crc) {
  for (uint8_t b : data) crc = Crc16Update(crc, b);
  return crc;
}

uint32_t Crc32Update(uint32_t crc, uint8_t byte) {
  return kCrc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

uint32_t Crc32Run(std::span<const uint8_t> data, uint32_t crc) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  const auto& t = kCrc32Slices;
  while (n >= 8) {
    // The running value is folded into the first four bytes only. Assembling words by shifts keeps
    // the result independent of host byte order and alignment.
    uint32_t lo = crc ^ (static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
    uint32_t hi = static_cast<uint32_t>(p[4]) | (static_cast<uint32_t>(p[5]) << 8) |
                  (static_cast<uint32_t>(p[6]) << 16) | (static_cast<uint32_t>(p[7]) << 24);
    // The first byte has seven after it and uses t[7]; the last uses t[0].
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) crc = Crc32Update(crc, *p++);
  return crc;
}

// Crc32Run returns the uncomplemented value, so only that can be carried into another block. Empty
// data gives 0.
uint32_t Crc32(std::span<const uint8_t> data) { return ~Crc32Run(data, kCrc32Start); }

}  // namespace telmor::serial
