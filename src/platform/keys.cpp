#include "platform/keys.h"

#include "platform/console.h"

namespace telmor {
namespace {

constexpr int kScanHome = 0x47;
constexpr int kScanPageUp = 0x49;
constexpr int kScanEnd = 0x4F;
constexpr int kScanPageDown = 0x51;
constexpr int kScanInsert = 0x52;
constexpr int kScanDelete = 0x53;

// Final letter of ESC [ x or ESC O x: the scan code, 0 for none.
int scan_of_letter(uint8_t c) {
  switch (c) {
    case 'A': return kScanUp;
    case 'B': return kScanDown;
    case 'C': return kScanRight;
    case 'D': return kScanLeft;
    case 'H': return kScanHome;
    case 'F': return kScanEnd;
    default: return 0;
  }
}

// ESC [ n ~ of the editing keys.
int scan_of_number(int n) {
  switch (n) {
    case 1: case 7: return kScanHome;
    case 2: return kScanInsert;
    case 3: return kScanDelete;
    case 4: case 8: return kScanEnd;
    case 5: return kScanPageUp;
    case 6: return kScanPageDown;
    default: return 0;
  }
}

}  // namespace

void KeyDecoder::Feed(uint8_t b) {
  if (seq_len_ == 0) {
    if (b == 0x1B) {
      seq_[seq_len_++] = b;
      after_cr_ = false;
      return;
    }
    plain(b);
    return;
  }
  if (seq_len_ == 1) {
    if (b == '[' || b == 'O') {
      seq_[seq_len_++] = b;
      return;
    }
    // Esc followed by an ordinary key (or by another Esc): two keys.
    seq_len_ = 0;
    push(kKeyEsc);
    Feed(b);
    return;
  }
  if (seq_[1] == 'O') {
    seq_len_ = 0;
    finish_ss3(b);
    return;
  }
  // ESC [ parameters, intermediates, one final byte 40h..7Eh.
  if (b >= 0x40 && b <= 0x7E) {
    finish_csi(b);
    seq_len_ = 0;
    return;
  }
  if (b < 0x20 || b > 0x3F || seq_len_ == kMaxSequence) {
    // Not a sequence after all (or an endless one): what came so far is
    // dropped and this byte counts on its own.
    seq_len_ = 0;
    Feed(b);
    return;
  }
  seq_[seq_len_++] = b;
}

void KeyDecoder::finish_ss3(uint8_t final) {
  if (int scan = scan_of_letter(final)) push_extended(scan);
  // Other ESC O sequences (keypad, function keys) give no key.
}

void KeyDecoder::finish_csi(uint8_t final) {
  if (final == '~') {
    int n = 0;
    for (size_t i = 2; i < seq_len_ && seq_[i] >= '0' && seq_[i] <= '9'; ++i)
      n = n * 10 + (seq_[i] - '0');
    if (int scan = scan_of_number(n)) push_extended(scan);
    return;
  }
  // Modifiers (ESC [ 1 ; 5 C) change nothing: it is still the arrow.
  if (int scan = scan_of_letter(final)) push_extended(scan);
}

void KeyDecoder::plain(uint8_t b) {
  bool cr_before = after_cr_;
  after_cr_ = b == '\r';
  switch (b) {
    case 0:
      return;  // a 0 would read as the start of an extended key
    case '\r':
      push(kKeyEnter);
      return;
    case '\n':
      if (!cr_before) push(kKeyEnter);
      return;
    case 0x7F:
      push(kKeyBackspace);
      return;
    default:
      push(b);
  }
}

void KeyDecoder::flush_sequence_as_keys() {
  size_t n = seq_len_;
  seq_len_ = 0;
  push(kKeyEsc);
  for (size_t i = 1; i < n; ++i) plain(seq_[i]);
}

void KeyDecoder::Timeout() {
  if (seq_len_ > 0) flush_sequence_as_keys();
}

int KeyDecoder::PopKey() {
  if (keys_.empty()) return -1;
  int k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::Clear() {
  keys_.clear();
  seq_len_ = 0;
  after_cr_ = false;
}

}  // namespace telmor
