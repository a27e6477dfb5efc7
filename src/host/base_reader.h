// A message base read in large pieces, for walks over many of its messages
// (a packet's scan) and for every lookup of a header or a text. Records come
// from a piece of the file read at once: a walk that goes on to the next
// record reads ahead, in pieces that grow to 64 KiB; a record read out of
// order is read alone. A lookup (an index chain, a parent header) is taken
// from the piece when it lies there and is otherwise read alone beside it,
// so it does not cost the walk its piece.
//
// A file's record count is taken once, when the reader first needs it, and
// again only when a link points past it: another node may have added
// records since. Reading takes no lock, as every read of a base: what
// another node writes into a record already read is seen in the next piece.
// A reader lives for one walk; whoever changes the base meanwhile reads
// through a reader of his own, made after the change.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "host/message_records.h"
#include "host/record_set.h"
#include "host/shared_file.h"

namespace telmor {

struct MessageBase;
enum class HeaderIndex;

// The most a piece holds.
constexpr uint32_t kReadPieceBytes = 64 * 1024;

// A call of a line handler passed down for the length of one call: the
// handler is referred to, never copied, so passing one costs nothing.
class LineSink {
 public:
  template <class F>
  LineSink(F&& f)  // made in place from any handler
      : handler_(&f), call_(&call<std::remove_reference_t<F>>) {}
  void operator()(std::string_view line) const { call_(handler_, line); }

 private:
  template <class F>
  static void call(void* handler, std::string_view line) {
    (*static_cast<F*>(handler))(line);
  }

  void* handler_;
  void (*call_)(void*, std::string_view);
};

class RecordWindow {
 public:
  explicit RecordWindow(SharedFile& f) : file_(f) {}
  RecordWindow(const RecordWindow&) = delete;
  RecordWindow& operator=(const RecordWindow&) = delete;

  // The record count as known (taken at the first call).
  [[nodiscard]] Result<int32_t> Count();
  // Whether record n lies in the file; n past the known count takes the
  // count again before the answer.
  [[nodiscard]] Result<bool> Holds(int32_t n);
  // Record n of the file (Holds(n) is true), its record size of bytes,
  // valid until the next call. Walk: the record after the one the walk
  // took last reads ahead. Lookup: the piece is kept.
  [[nodiscard]] Result<std::span<const uint8_t>> Walk(int32_t n);
  [[nodiscard]] Result<std::span<const uint8_t>> Lookup(int32_t n);

 private:
  bool in_piece(int32_t n) const { return held_ > 0 && n >= first_ && n < first_ + held_; }
  std::span<const uint8_t> from_piece(int32_t n) const;
  Status load(int32_t n, int32_t records);

  SharedFile& file_;
  int32_t count_ = -1;  // not yet taken
  Bytes piece_;
  int32_t first_ = 0;   // the record at the start of the piece
  int32_t held_ = 0;    // records in the piece
  int32_t walked_ = 0;  // the record the walk took last
  int32_t ahead_ = 0;   // records the next read-ahead takes
  Bytes single_;
};

class BaseReader {
 public:
  explicit BaseReader(MessageBase& base);
  BaseReader(const BaseReader&) = delete;
  BaseReader& operator=(const BaseReader&) = delete;

  MessageBase& Base() { return base_; }
  [[nodiscard]] Result<int32_t> HeaderCount() { return headers_.Count(); }
  [[nodiscard]] Result<bool> HoldsHeader(int32_t n) { return headers_.Holds(n); }

  // Header record n (which the file holds) into h, as the walk's next step
  // or as a lookup.
  [[nodiscard]] Status ReadHeader(int32_t n, MessageHeader& h, bool walk);

  // The record number of the header with this key, 0 when there is none
  // (ReadHeaderByNumber: the hint first, as the walk's next step, then the
  // key's chain in descending key order, as lookups).
  [[nodiscard]] Result<int32_t> FindHeader(MessageHeader& buffer, HeaderIndex index, int32_t key,
                                           int32_t hint);

  // The MessageNumber of the header with this key, 0 when there is none;
  // the header is read into a buffer of the reader's own.
  [[nodiscard]] Result<int32_t> NumberOf(HeaderIndex index, int32_t key);

  // Every line of the text from block `first`, unpacked and cut at 255
  // characters, given to `line` in order (ReadMessageText). The view lasts
  // until the next line.
  [[nodiscard]] Status ForEachLine(int32_t first, LineSink line);

 private:
  MessageBase& base_;
  RecordWindow headers_;
  RecordWindow texts_;
  RecordSet seen_;
  MessageHeader looked_up_;
  std::string pending_, line_, scratch_;
  bool pending_runs_ = false;  // a piece that gave pending_ some of its bytes held a run code
};

}  // namespace telmor
