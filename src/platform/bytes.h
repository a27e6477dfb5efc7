// Little-endian field access for the host's fixed-layout records.
//
// Every record of every file is read and written through these helpers at
// the field's offset; nothing casts a struct over bytes. Texts are stored
// length-prefixed: one length byte, then the characters, in a field of fixed
// width (maximum length + 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telmor {

using Bytes = std::vector<uint8_t>;

inline uint8_t GetU8(std::span<const uint8_t> b, size_t off) {
  return off < b.size() ? b[off] : 0;
}
inline uint16_t GetU16(std::span<const uint8_t> b, size_t off) {
  return static_cast<uint16_t>(GetU8(b, off) | (GetU8(b, off + 1) << 8));
}
inline int16_t GetI16(std::span<const uint8_t> b, size_t off) {
  return static_cast<int16_t>(GetU16(b, off));
}
inline uint32_t GetU32(std::span<const uint8_t> b, size_t off) {
  return static_cast<uint32_t>(GetU16(b, off)) |
         (static_cast<uint32_t>(GetU16(b, off + 2)) << 16);
}
inline int32_t GetI32(std::span<const uint8_t> b, size_t off) {
  return static_cast<int32_t>(GetU32(b, off));
}

inline void PutU8(std::span<uint8_t> b, size_t off, uint8_t v) {
  if (off < b.size()) b[off] = v;
}
inline void PutU16(std::span<uint8_t> b, size_t off, uint16_t v) {
  PutU8(b, off, static_cast<uint8_t>(v & 0xFF));
  PutU8(b, off + 1, static_cast<uint8_t>(v >> 8));
}
inline void PutI16(std::span<uint8_t> b, size_t off, int16_t v) {
  PutU16(b, off, static_cast<uint16_t>(v));
}
inline void PutU32(std::span<uint8_t> b, size_t off, uint32_t v) {
  PutU16(b, off, static_cast<uint16_t>(v & 0xFFFF));
  PutU16(b, off + 2, static_cast<uint16_t>(v >> 16));
}
inline void PutI32(std::span<uint8_t> b, size_t off, int32_t v) {
  PutU32(b, off, static_cast<uint32_t>(v));
}

// A length-prefixed text in a field of `width` bytes (maximum length
// width - 1). A stored length beyond the field is cut to the field.
// The view lies in the bytes and lasts as long as they do.
inline std::string_view GetTextView(std::span<const uint8_t> b, size_t off, size_t width) {
  if (width == 0 || off >= b.size()) return {};
  size_t len = b[off];
  if (len > width - 1) len = width - 1;
  if (off + 1 + len > b.size()) len = b.size() - off - 1;
  return std::string_view(reinterpret_cast<const char*>(b.data() + off + 1), len);
}
inline std::string GetText(std::span<const uint8_t> b, size_t off, size_t width) {
  return std::string(GetTextView(b, off, width));
}

// Writes a text into its field, cut to width - 1 characters; the rest of
// the field is left as it was.
inline void PutText(std::span<uint8_t> b, size_t off, size_t width, std::string_view s) {
  if (width == 0 || off >= b.size()) return;
  size_t len = s.size() < width - 1 ? s.size() : width - 1;
  b[off] = static_cast<uint8_t>(len);
  for (size_t i = 0; i < len && off + 1 + i < b.size(); ++i)
    b[off + 1 + i] = static_cast<uint8_t>(s[i]);
}

// Characters without a length byte at the start of a slot of `width`
// bytes, cut to the slot; the rest of the slot is left as it was.
inline void PutChars(std::span<uint8_t> b, size_t off, size_t width, std::string_view s) {
  if (off >= b.size()) return;
  size_t n = s.size() < width ? s.size() : width;
  if (n > b.size() - off) n = b.size() - off;
  if (n > 0) std::memcpy(b.data() + off, s.data(), n);
}

}  // namespace telmor
