// The record numbers a walk has been at, so that a damaged chain that comes
// back to a record ends there. A walk whose records only rise (the common
// case: blocks and headers written in order) is a list; the first step back
// moves it into an open-addressed table. Both keep their room when cleared,
// so a walk per message costs no allocation once they have grown.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace telmor {

class RecordSet {
 public:
  // True when n (at least 1) was not in the set; it is in it afterwards.
  bool Insert(int32_t n) {
    // While every number is above the one before, none can be a repeat:
    // they are only listed. The first that is not fills the table.
    if (!hashed_) {
      if (rising_.empty() || n > rising_.back()) {
        rising_.push_back(n);
        return true;
      }
      hashed_ = true;
      for (int32_t r : rising_) hash_insert(r);
    }
    return hash_insert(n);
  }
  void Clear() {
    rising_.clear();
    if (hashed_ && used_ > 0) std::fill(slots_.begin(), slots_.end(), kEmpty);
    used_ = 0;
    hashed_ = false;
  }

 private:
  static constexpr int32_t kEmpty = 0;  // record numbers start at 1
  static constexpr size_t kFirstSlots = 64;

  static size_t spread(int32_t n) { return static_cast<uint32_t>(n) * 2654435761u; }

  bool hash_insert(int32_t n) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = spread(n) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == n) return false;
      if (slots_[i] == kEmpty) {
        slots_[i] = n;
        ++used_;
        return true;
      }
    }
  }

  void grow() {
    std::vector<int32_t> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? kFirstSlots : old.size() * 2, kEmpty);
    used_ = 0;
    for (int32_t n : old)
      if (n != kEmpty) hash_insert(n);
  }

  std::vector<int32_t> rising_;  // while no number has come back down
  std::vector<int32_t> slots_;
  size_t used_ = 0;
  bool hashed_ = false;
};

}  // namespace telmor
