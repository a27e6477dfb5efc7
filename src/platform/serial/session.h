// What every protocol engine shares: the settings a transfer runs with, the
// status it reports through the status hook, the log hook's events, the
// result codes, and the files it reads and writes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/serial/line.h"

namespace telmor::serial {

// Protocol types as the status display names them.
enum ProtocolType : int {
  kProtoXmodem = 0, kProtoXmodemCrc = 1, kProtoXmodem1K = 2, kProtoXmodem1KG = 3,
  kProtoYmodem = 4, kProtoYmodemG = 5, kProtoZmodem = 6, kProtoKermit = 7,
  kProtoAscii = 8, kProtoUser1 = 9, kProtoUser2 = 10, kProtoUser3 = 11,
};
const char* ProtocolName(int type);  // "Xmodem", "XmodemCRC", ... "" outside 0..11

enum BlockCheckType : int {
  kCheckNone = 0, kCheckSum = 1, kCheckSum2 = 2, kCheckCrc16 = 3, kCheckCrc32 = 4, kCheckCrcKermit = 5,
};
const char* BlockCheckName(int type);  // 9 characters each

// The log hook's events.
enum class LogEvent : int {
  kReceiveStart = 0, kFileReceived = 1, kReceiveFailed = 2, kReceiveSkipped = 3,
  kTransmitStart = 4, kFileSent = 5, kTransmitFailed = 6, kTransmitSkipped = 7,
};

// `TransferStatusCode` values: 0 is success.
enum TransferStatusCode : int {
  kStatusOk = 0,
  kStatusTimedOut = 1,         // the far end stayed silent past a time-out
  kStatusTooManyErrors = 2,    // a block or header failed too often
  kStatusCancelledRemote = 3,  // the far end sent the standard cancel
  kStatusAborted = 4,          // the abort test asked to stop
  kStatusCarrierLost = 5,
  kStatusFileError = 6,        // a file could not be read or written
  kStatusProtocolError = 7,    // the far end broke the protocol
  kStatusNoFile = 8,           // nothing to send, or nothing was received
  kStatusPortError = 9,        // the line could not be opened
  kStatusBadProtocol = 10,     // no such protocol
  kStatusResumeRefused = 11,   // the far end asked to go on with a file the sender may not resume
  kStatusNone = 0xFFFF,        // no status message to show
};
const char* TransferStatusText(int code);  // the message shown for code mod 10000

// The transfer status a wait's end means (kLineLost: carrier lost, ...).
int StatusOf(int end);

// Handshake and block time-outs, in clock ticks (18.2 per second).
struct ProtocolSettings {
  uint32_t cps = 960;                  // effective speed, characters per second
  uint32_t handshake_wait_ticks = 546; // per handshake try
  int handshake_tries = 2;
  uint32_t block_wait_ticks = 182;     // within a block and for its answer
};

// The protocol state the status and log hooks read.
struct TransferStatus {
  int protocol = kProtoXmodem;
  int block_check = kCheckCrc16;
  bool sending = true;
  std::string path_name;      // as the protocol holds it: a path when sending, the sent name when receiving
  uint32_t file_size = 0;
  uint16_t block_size = 128;
  uint32_t start_position = 0;
  uint32_t elapsed_ticks = 0; // since this file's transfer began
  uint16_t block_errors = 0;
  uint16_t total_errors = 0;
  uint32_t cps = 960;
  uint32_t bytes_transferred = 0;
  uint32_t bytes_remaining = 0;
  int status = kStatusNone;
  // Seconds to move n bytes at the effective speed.
  uint32_t EstimateSeconds(uint32_t n) const { return cps ? (n + cps - 1) / cps : 0; }
};

struct TransferHooks {
  std::function<void(const TransferStatus&, bool first, bool last)> status;
  std::function<void(const TransferStatus&, LogEvent)> log;
};

// One transfer's bookkeeping, shared by the engines.
class Session {
 public:
  Session(Port& port, const ProtocolSettings& settings, const TransferHooks& hooks, int protocol, bool sending);

  Port& GetPort() { return port_; }
  const ProtocolSettings& Settings() const { return settings_; }
  TransferStatus& Status() { return st_; }

  int HandshakeMs() const;  // one handshake try
  int BlockMs() const;

  // The first status call; the last one with the final code.
  void Begin();
  void End(int code);
  void StartFile(const std::string& path_name, uint32_t size, uint16_t block_size);
  void Moved(uint32_t position);  // bytes of the file moved so far
  // Where the bytes moved are read from at each status call instead, when
  // an engine knows better than its last moved() (a sender whose output
  // the line is still carrying). Empty: the last moved() stands.
  void SetProgress(std::function<uint32_t()> f) { progress_ = std::move(f); }
  void BlockError();
  void BlockOk() { st_.block_errors = 0; }
  void Log(LogEvent e);
  // Status call while running; at most every 100 ms unless forced.
  void Report(bool force = false);

  // Code for a failed port operation (time-out, lost carrier, abort).
  int FailureCode() const;

 private:
  Port& port_;
  ProtocolSettings settings_;
  const TransferHooks& hooks_;
  TransferStatus st_;
  std::function<uint32_t()> progress_;
  uint32_t file_start_ticks_ = 0;
  int64_t last_report_ms_ = -1000000;
  bool begun_ = false;
};

// A received file: created only inside the receive directory, never through
// a link, removed again unless kept.
class ReceivedFile {
 public:
  ReceivedFile() = default;
  ~ReceivedFile();
  ReceivedFile(const ReceivedFile&) = delete;
  ReceivedFile& operator=(const ReceivedFile&) = delete;

  bool Open(const std::string& dir, const std::string& name);
  bool IsOpen() const { return fd_ >= 0; }
  bool Write(const uint8_t* p, size_t n);
  bool Truncate(uint64_t size);
  uint64_t Size() const { return size_; }
  bool Keep();     // closes and keeps the file
  void Discard();  // closes and removes it
  const std::string& Path() const { return path_; }

 private:
  bool flush();

  int fd_ = -1;
  uint64_t size_ = 0;  // written so far, buffered bytes included
  std::string path_;
  std::vector<uint8_t> pending_;  // collected into large writes
};

// A file to send.
class SourceFile {
 public:
  SourceFile() = default;
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  bool Open(const std::string& path);
  // Reads up to n bytes at pos; the count, or -1 on error.
  long ReadAt(uint64_t pos, uint8_t* p, size_t n);
  uint64_t Size() const { return size_; }
  int64_t Mtime() const { return mtime_; }
  unsigned Mode() const { return mode_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  int64_t mtime_ = 0;
  unsigned mode_ = 0644;
};

std::string BaseOfPath(const std::string& path);

}  // namespace telmor::serial
