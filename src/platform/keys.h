// Key decoding: the bytes a caller's terminal sends become the key codes of
// the PC keyboard. Arrow and other cursor keys arrive as escape sequences
// (ESC [ C, ESC O C, ESC [ 1 ; 5 C, ESC [ 5 ~ ...) and become 0 followed by
// the scan code; CR, LF and CR LF are one Enter; DEL is Backspace. An Esc
// with nothing after it is only known to be Esc once the line has been quiet
// for a moment: the owner calls Timeout() then, and the Esc (with whatever
// part of a sequence followed it) becomes keys of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace telmor {

constexpr int kEscQuietMs = 250;

class KeyDecoder {
 public:
  void Feed(uint8_t byte);
  // The quiet gap after an unfinished sequence has passed.
  void Timeout();
  // An escape sequence is unfinished (Timeout() will settle it).
  bool Pending() const { return seq_len_ > 0; }

  bool HasKey() const { return !keys_.empty(); }
  size_t KeyCount() const { return keys_.size(); }
  int PopKey();  // -1 when none
  void Clear();

 private:
  // Keys typed ahead beyond kMaxKeys are dropped, as a full keyboard
  // buffer drops them.
  void push(int code) {
    if (keys_.size() < kMaxKeys) keys_.push_back(code);
  }
  void push_extended(int scan) {
    if (keys_.size() + 1 >= kMaxKeys) return;
    keys_.push_back(0);
    keys_.push_back(scan);
  }
  void plain(uint8_t byte);
  void finish_csi(uint8_t final);
  void finish_ss3(uint8_t final);
  void flush_sequence_as_keys();

  static constexpr size_t kMaxSequence = 16;
  static constexpr size_t kMaxKeys = 256;
  uint8_t seq_[kMaxSequence] = {};
  size_t seq_len_ = 0;  // bytes of an unfinished sequence, ESC first
  bool after_cr_ = false;
  std::deque<int> keys_;
};

}  // namespace telmor
