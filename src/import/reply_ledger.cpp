#include "import/reply_ledger.h"

#include <unordered_map>
#include <vector>

#include "platform/bytes.h"
#include "platform/sha256.h"

namespace telmor {
namespace {

constexpr uint8_t kSignature[4] = {'T', 'L', 'D', 'G'};
constexpr uint16_t kVersion = 1;
constexpr size_t kOffVersion = 4, kOffEntrySize = 6;
constexpr size_t kOffCaller = 0, kOffPosted = 4, kOffDigest = 8;
constexpr int64_t kCallerLockBase = int64_t{1} << 32;
// The file's own lock is held for one entry or one compaction at a time.
constexpr int64_t kFileLockWaitMs = 5000;
// Dropping fewer entries than this (and less than an eighth of the file)
// is left for a later import: the file is not rewritten for a handful.
constexpr size_t kCompactAtLeast = 256;

struct Entry {
  int32_t caller = 0;
  uint32_t posted = 0;
  ReplyDigest digest{};
};

Entry parse_entry(std::span<const uint8_t> b) {
  Entry e;
  e.caller = GetI32(b, kOffCaller);
  e.posted = GetU32(b, kOffPosted);
  for (size_t i = 0; i < e.digest.size(); ++i) e.digest[i] = GetU8(b, kOffDigest + i);
  return e;
}

void put_entry(std::span<uint8_t> b, const Entry& e) {
  PutI32(b, kOffCaller, e.caller);
  PutU32(b, kOffPosted, e.posted);
  for (size_t i = 0; i < e.digest.size(); ++i) PutU8(b, kOffDigest + i, e.digest[i]);
}

Bytes fresh_header() {
  Bytes h(kLedgerHeaderSize, 0);
  for (size_t i = 0; i < 4; ++i) PutU8(h, i, kSignature[i]);
  PutU16(h, kOffVersion, kVersion);
  PutU16(h, kOffEntrySize, static_cast<uint16_t>(kLedgerEntrySize));
  return h;
}

bool is_ledger_header(std::span<const uint8_t> h) {
  for (size_t i = 0; i < 4; ++i)
    if (GetU8(h, i) != kSignature[i]) return false;
  return GetU16(h, kOffVersion) == kVersion && GetU16(h, kOffEntrySize) == kLedgerEntrySize;
}

// The file's lock for the length of one scope.
class FileLock {
 public:
  FileLock(DosFile& f, bool exclusive)
      : f_(f), held_(f.LockRegion(0, kLedgerHeaderSize, exclusive, kFileLockWaitMs) == kDosOk) {}
  ~FileLock() {
    if (held_) f_.UnlockRegion(0, kLedgerHeaderSize);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return held_; }

 private:
  DosFile& f_;
  bool held_;
};

// Every whole entry of the file; false when it cannot be read.
bool read_entries(DosFile& f, std::vector<Entry>& out) {
  out.clear();
  int error = 0;
  const int64_t size = f.Size(&error);
  if (error != 0 || size < static_cast<int64_t>(kLedgerHeaderSize)) return false;
  const size_t count = static_cast<size_t>(size - static_cast<int64_t>(kLedgerHeaderSize)) / kLedgerEntrySize;
  Bytes raw(count * kLedgerEntrySize);
  if (count > 0 && f.ReadAt(kLedgerHeaderSize, raw.data(), raw.size()) != kDosOk) return false;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i)
    out.push_back(parse_entry(std::span<const uint8_t>(raw).subspan(i * kLedgerEntrySize, kLedgerEntrySize)));
  return true;
}

bool expired(const Entry& e, int64_t now) {
  return now - static_cast<int64_t>(e.posted) >= kLedgerMaxAgeSeconds;
}

// Which entries stay: none that has expired, the newest kLedgerCallerEntries
// of each caller, and of all the newest kLedgerEntries (cut to 15/16 of it
// once it is passed, so a full ledger is not rewritten at every import).
std::vector<bool> entries_kept(const std::vector<Entry>& all, int64_t now) {
  std::vector<bool> keep(all.size(), false);
  std::unordered_map<int32_t, size_t> per_caller;
  size_t kept = 0;
  const size_t total_cap = all.size() > kLedgerEntries ? kLedgerEntries - kLedgerEntries / 16 : kLedgerEntries;
  for (size_t i = all.size(); i-- > 0;) {
    const Entry& e = all[i];
    if (expired(e, now) || kept >= total_cap) continue;
    size_t& n = per_caller[e.caller];
    if (n >= kLedgerCallerEntries) continue;
    ++n;
    ++kept;
    keep[i] = true;
  }
  return keep;
}

}  // namespace

ReplyDigest DigestOfReply(int32_t conference, std::string_view to, std::string_view subject,
                          std::string_view raw_text) {
  Sha256 sha;
  auto number = [&sha](uint32_t v) {
    uint8_t b[4];
    PutU32(b, 0, v);
    sha.Update(std::span<const uint8_t>(b, 4));
  };
  // Each text goes in behind its length, so no two different replies feed
  // the same bytes.
  auto text = [&](std::string_view s) {
    number(static_cast<uint32_t>(s.size()));
    sha.Update(s);
  };
  number(static_cast<uint32_t>(conference));
  text(to);
  text(subject);
  text(PrepareReplyText(raw_text, false));
  const Sha256Digest full = sha.Finish();
  ReplyDigest d{};
  for (size_t i = 0; i < d.size(); ++i) d[i] = full[i];
  return d;
}

size_t ReplyLedger::DigestHash::operator()(const ReplyDigest& d) const {
  size_t h = 0;
  for (size_t i = 0; i < sizeof(size_t) && i < d.size(); ++i) h = (h << 8) | d[i];
  return h;
}

LedgerOpen ReplyLedger::Open(const std::string& path, int32_t caller, int64_t now, int64_t caller_wait_ms) {
  Close();
  caller_ = caller;
  now_ = now;
  restarted_ = false;
  if (file_.Open(path, OpenMode::kOpenAlways) != kDosOk) return LedgerOpen::kFailed;
  // Waited for in the kernel: granted the moment the other node lets go.
  const int held = file_.LockRegion(kCallerLockBase + caller, 1, true, caller_wait_ms);
  if (held != kDosOk) {
    file_.Close();
    return held == kDosLockViolation ? LedgerOpen::kBusy : LedgerOpen::kFailed;
  }
  caller_locked_ = true;
  bool ok = false;
  {
    FileLock lock(file_, true);
    if (lock.Held()) {
      Bytes header(kLedgerHeaderSize, 0);
      int error = 0;
      const int64_t size = file_.Size(&error);
      const bool whole = error == 0 && size >= static_cast<int64_t>(kLedgerHeaderSize) &&
                         file_.ReadAt(0, header.data(), header.size()) == kDosOk;
      if (error == 0 && (!whole || !is_ledger_header(header))) {
        // A new ledger, or a file that is not one: it starts afresh.
        restarted_ = size > 0;
        const Bytes fresh = fresh_header();
        ok = file_.Truncate(0) == kDosOk && file_.WriteAt(0, fresh.data(), fresh.size()) == kDosOk;
      } else {
        ok = whole;
      }
      std::vector<Entry> all;
      ok = ok && read_entries(file_, all);
      for (const Entry& e : all)
        if (e.caller == caller_ && !expired(e, now_)) posted_.insert(e.digest);
    }
  }
  if (!ok) {
    Close();
    return LedgerOpen::kFailed;
  }
  ready_ = true;
  return LedgerOpen::kOpen;
}

bool ReplyLedger::Contains(const ReplyDigest& d) const { return posted_.count(d) != 0; }

int ReplyLedger::Enter(const ReplyDigest& d) {
  if (!ready_) return kDosInvalidHandle;
  FileLock lock(file_, true);
  if (!lock.Held()) return kDosLockViolation;
  int error = 0;
  const int64_t size = file_.Size(&error);
  if (error != 0) return error;
  const int64_t count = (size - static_cast<int64_t>(kLedgerHeaderSize)) / static_cast<int64_t>(kLedgerEntrySize);
  Bytes raw(kLedgerEntrySize, 0);
  put_entry(raw, {caller_, static_cast<uint32_t>(now_), d});
  const int e = file_.WriteAt(static_cast<int64_t>(kLedgerHeaderSize) + count * static_cast<int64_t>(kLedgerEntrySize),
                              raw.data(), raw.size());
  if (e == kDosOk) posted_.insert(d);
  return e;
}

void ReplyLedger::Close() {
  if (ready_) {
    FileLock lock(file_, true);
    std::vector<Entry> all;
    if (lock.Held() && read_entries(file_, all)) {
      const std::vector<bool> keep = entries_kept(all, now_);
      size_t kept = 0;
      for (bool k : keep) kept += k ? 1 : 0;
      const size_t dropped = all.size() - kept;
      if (dropped > 0 && (dropped >= kCompactAtLeast || dropped * 8 >= all.size() || all.size() > kLedgerEntries)) {
        // Front to back: each kept entry moves to a place at or before its
        // own, over one already moved or dropped.
        Bytes raw(kept * kLedgerEntrySize, 0);
        size_t at = 0;
        for (size_t i = 0; i < all.size(); ++i) {
          if (!keep[i]) continue;
          put_entry(std::span<uint8_t>(raw).subspan(at * kLedgerEntrySize, kLedgerEntrySize), all[i]);
          ++at;
        }
        if (raw.empty() || file_.WriteAt(kLedgerHeaderSize, raw.data(), raw.size()) == kDosOk)
          file_.Truncate(static_cast<int64_t>(kLedgerHeaderSize + raw.size()));
      }
    }
  }
  if (caller_locked_ && file_.IsOpen()) file_.UnlockRegion(kCallerLockBase + caller_, 1);
  caller_locked_ = false;
  ready_ = false;
  file_.Close();
  posted_.clear();
}

}  // namespace telmor
