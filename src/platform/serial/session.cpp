/*
 * Keeps a transfer's progress and turns it into status and log calls, gives codes their display
 * text, and handles the files on disk. Between Begin and End an engine calls StartFile for a file,
 * then Moved or BlockError as blocks pass or fail; these update one shared TransferStatus, which
 * Report passes on, throttled unless forced. A received file goes from Open through Write to Keep,
 * and one not kept is deleted by Discard or the destructor.
 */
#include "platform/serial/session.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"

namespace telmor::serial {
namespace {

// Remaining stops at 0 instead of wrapping: a 1000-byte file received in one padded 1024-byte
// block gives position 1024, and 1000 - 1024 would otherwise show as 4294967272.
void set_moved(TransferStatus& st, uint32_t position) {
  st.bytes_transferred = position;
  st.bytes_remaining = st.file_size > position ? st.file_size - position : 0;
}

}  // namespace

const char* ProtocolName(int type) {
  static const char* const kNames[] = {"Xmodem", "XmodemCRC", "Xmodem1K", "Xmodem1KG",
                                       "Ymodem", "YmodemG",   "Zmodem",   "Kermit",
                                       "Ascii",  "UserProt1", "UserProt2", "UserProt3"};
  return type >= 0 && type < 12 ? kNames[type] : "";
}

const char* BlockCheckName(int type) {
  static const char* const kNames[] = {"No check ", "Checksum ", "Checksum2",
                                       "Crc16    ", "Crc32    ", "CrcKermit"};
  return type >= 0 && type < 6 ? kNames[type] : "";
}

const char* TransferStatusText(int code) {
  // kStatusNone, 65535, becomes 5535 here and so gives the empty text; 10003 reads as a remote
  // cancel.
  switch (code % 10000) {
    case kStatusOk: return "Transfer complete";
    case kStatusTimedOut: return "Timed out waiting for the other side";
    case kStatusTooManyErrors: return "Too many errors";
    case kStatusCancelledRemote: return "Cancelled by the other side";
    case kStatusAborted: return "Transfer aborted";
    case kStatusCarrierLost: return "Carrier lost";
    case kStatusFileError: return "File error";
    case kStatusProtocolError: return "Protocol error";
    case kStatusNoFile: return "No file transferred";
    case kStatusPortError: return "Port not available";
    case kStatusBadProtocol: return "Unknown protocol";
    case kStatusResumeRefused: return "Resume refused";
    default: return "";
  }
}

Session::Session(Port& port, const ProtocolSettings& settings, const TransferHooks& hooks, int protocol,
                 bool sending)
    : port_(port), settings_(settings), hooks_(hooks) {
  st_.protocol = protocol;
  st_.sending = sending;
  st_.cps = settings.cps;
}

// A setting of 0 means the default of 546 ticks, about 30 seconds at 18.2 ticks per second, not a
// wait of zero.
int Session::HandshakeMs() const {
  return static_cast<int>(TicksToMs(settings_.handshake_wait_ticks ? settings_.handshake_wait_ticks : 546));
}
int Session::BlockMs() const {
  return static_cast<int>(TicksToMs(settings_.block_wait_ticks ? settings_.block_wait_ticks : 182));
}

void Session::Begin() {
  file_start_ticks_ = ClockTicks();
  begun_ = true;
  st_.status = kStatusNone;
  if (hooks_.status) hooks_.status(st_, true, false);
  last_report_ms_ = CurrentClock().MonotonicMs();
}

void Session::End(int code) {
  st_.status = code;
  st_.elapsed_ticks = ClockTicks() - file_start_ticks_;
  if (begun_ && hooks_.status) hooks_.status(st_, false, true);
}

// total_errors is left alone, so it runs on over a batch while block_errors starts afresh. The
// forced report shows the new name even within 100 ms of the last call.
void Session::StartFile(const std::string& path_name, uint32_t size, uint16_t block_size) {
  st_.path_name = path_name;
  st_.file_size = size;
  st_.block_size = block_size;
  st_.start_position = 0;
  st_.bytes_transferred = 0;
  st_.bytes_remaining = size;
  st_.block_errors = 0;
  file_start_ticks_ = ClockTicks();
  st_.elapsed_ticks = 0;
  Report(true);
}

void Session::Moved(uint32_t position) {
  set_moved(st_, position);
  Report(false);
}



void Session::BlockError() {
  ++st_.block_errors;
  ++st_.total_errors;
  Report(true);
}

void Session::Log(LogEvent e) {
  if (hooks_.log) hooks_.log(st_, e);
}

void Session::Report(bool force) {
  int64_t now = CurrentClock().MonotonicMs();
  if (!force && now - last_report_ms_ < 100) return;
  last_report_ms_ = now;
  st_.elapsed_ticks = ClockTicks() - file_start_ticks_;
  // With a progress source set, its position replaces the one Moved stored, even when Report was
  // called from Moved itself.
  if (progress_) set_moved(st_, progress_());
  if (hooks_.status) hooks_.status(st_, false, false);
}

int Session::FailureCode() const { return StatusOf(port_.Failure()); }

int StatusOf(int end) {
  switch (end) {
    case kLineLost: return kStatusCarrierLost;
    case kLineAborted: return kStatusAborted;
    case kLineCancelled: return kStatusCancelledRemote;
    case kLineTimedOut: return kStatusTimedOut;
    default: return kStatusProtocolError;
  }
}

// ---- files

ReceivedFile::~ReceivedFile() { Discard(); }

bool ReceivedFile::Open(const std::string& dir, const std::string& name) {
  Discard();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  // openat on the directory with a single name component and O_NOFOLLOW:
  // the file lands in that directory and nowhere a link would point.
  // Non-blocking and checked by type: a named pipe of that name fails
  // instead of waiting for a reader.
  fd_ = openat(dfd, name.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  ::close(dfd);
  if (fd_ < 0) return false;
  struct stat sb {};
  if (fstat(fd_, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // Set only after the type check, so a path that failed it is not unlinked later.
  path_ = dir + "/" + name;
  size_ = 0;
  pending_.clear();
  return true;
}

// True may only mean the bytes are buffered: with 1024-byte blocks the 64th triggers the first
// write, so a full disk can surface late, even in Truncate or Keep.
bool ReceivedFile::Write(const uint8_t* p, size_t n) {
  pending_.insert(pending_.end(), p, p + n);
  size_ += n;
  return pending_.size() < 65536 || flush();
}

bool ReceivedFile::flush() {
  const uint8_t* p = pending_.data();
  size_t n = pending_.size();
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  pending_.clear();
  return true;
}

// Only shortens, which is how YMODEM padding goes: 1024 bytes received for a stated size of 1000
// are cut to 1000. Buffered bytes are flushed first, or they would be written after the cut.
bool ReceivedFile::Truncate(uint64_t size) {
  if (size >= size_) return true;
  if (!flush() || ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
  size_ = size;
  return true;
}

// Clears path_, so copy Path() before calling. With fd_ at -1 the destructor then has nothing to
// remove.
bool ReceivedFile::Keep() {
  if (fd_ < 0) return false;
  bool ok = flush();
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  path_.clear();
  return ok;
}

void ReceivedFile::Discard() {
  pending_.clear();
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  unlink(path_.c_str());
  path_.clear();
}

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool SourceFile::Open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  // Non-blocking, so a named pipe fails the type check instead of hanging.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) return false;
  struct stat sb {};
  if (fstat(fd_, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  size_ = static_cast<uint64_t>(sb.st_size);
  mtime_ = sb.st_mtime;
  mode_ = sb.st_mode & 07777;
  return true;
}

// A short count means end of file, as interrupted and partial reads are continued. pread leaves
// the file offset alone, so a block can be read again from any position.
long SourceFile::ReadAt(uint64_t pos, uint8_t* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd_, p + got, n - got, static_cast<off_t>(pos + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<long>(got);
}

// "a/b.txt" gives "b.txt", a path without a slash comes back whole, and one ending in a slash
// gives an empty name.
std::string BaseOfPath(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace telmor::serial
