// The SerialService: sends a list of files or receives files into a
// directory over a line with XMODEM, XMODEM-1K, YMODEM or ZMODEM. It knows
// nothing of packets or callers: the door gives it file names, time-outs,
// an abort test and the status and log hooks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial/line.h"
#include "platform/serial/session.h"
#include "platform/serial/zmodem.h"

namespace telmor::serial {

enum class Protocol { kXmodem, kXmodem1K, kYmodem, kZmodem };

// The caller's protocol letter: "X", "Y" or "Z". False for any other.
bool ProtocolFromLetter(char letter, Protocol& out);
const char* ProtocolLabel(Protocol p);  // "Xmodem", "Ymodem", "Zmodem", "Xmodem1K"

struct TransferResult {
  int status = kStatusOk;            // `TransferStatusCode`
  std::vector<std::string> files;    // sent paths / stored paths of received files
  uint64_t bytes_out = 0;            // bytes written to the line
  uint64_t bytes_in = 0;             // bytes read from it
  uint32_t resumed_from = 0;         // ZMODEM: the place the receiver went on from (0: the start)
  uint32_t resume_refused_at = 0;    // ZMODEM: the place a refused resume asked for
  std::string partial;               // ZMODEM: what a failed receive kept of its file, when asked
  bool Ok() const { return status == kStatusOk; }
};

class SerialService {
 public:
  explicit SerialService(Line& line) : line_(line) {}

  void SetSettings(const ProtocolSettings& s) { settings_ = s; }
  const ProtocolSettings& Settings() const { return settings_; }
  void SetStatusHook(std::function<void(const TransferStatus&, bool first, bool last)> f) {
    hooks_.status = std::move(f);
  }
  void SetLogHook(std::function<void(const TransferStatus&, LogEvent)> f) { hooks_.log = std::move(f); }
  void SetAbortCheck(AbortCheck f) { abort_ = std::move(f); }

  // Sends the files (XMODEM: exactly one). `allow_resume` false: a ZMODEM
  // receiver that asks to go on from a place past the start (it holds the
  // first bytes of a file of that name) ends the transfer as failed with
  // kStatusResumeRefused, because the bytes it holds may be another file's.
  TransferResult Send(Protocol p, const std::vector<std::string>& paths, bool allow_resume = true);
  // Receives into `dir`. XMODEM stores the file as `xmodem_name` (its 1Ah
  // padding kept); YMODEM and ZMODEM take the names the sender gives,
  // reduced to their base names, and skip names that are refused. ZMODEM
  // goes on with a held file and keeps a cut one as `zmodem` says.
  TransferResult Receive(Protocol p, const std::string& dir, const std::string& xmodem_name = "",
                         const ZmodemReceiveOptions& zmodem = {});

  // `TransferStatusCode` of the last transfer.
  int Status() const { return status_; }

 private:
  TransferResult run(Protocol p, bool sending, const std::vector<std::string>& paths, const std::string& dir,
                     const std::string& name, bool allow_resume = true,
                     const ZmodemReceiveOptions& zmodem = {});

  Line& line_;
  ProtocolSettings settings_;
  TransferHooks hooks_;
  AbortCheck abort_;
  int status_ = kStatusOk;
};

}  // namespace telmor::serial
