// SHA-256 (FIPS 180-4): the digest the door keeps of what it has posted, so
// that a reply seen again is known without keeping its text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace telmor {

using Sha256Digest = std::array<uint8_t, 32>;

// Fed in pieces; the digest is that of all the pieces in order.
class Sha256 {
 public:
  Sha256();
  void Update(std::span<const uint8_t> data);
  void Update(std::string_view text);
  Sha256Digest Finish();  // the object is spent afterwards

 private:
  void block(const uint8_t* p);

  std::array<uint32_t, 8> h_;
  std::array<uint8_t, 64> buf_{};
  size_t used_ = 0;
  uint64_t length_ = 0;  // bytes fed
};

Sha256Digest Sha256Of(std::span<const uint8_t> data);
Sha256Digest Sha256Of(std::string_view text);

}  // namespace telmor
