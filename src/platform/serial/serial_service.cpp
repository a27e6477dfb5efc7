/*
 * Runs one file transfer from start to end over the line it was given. Send and Receive both go
 * through run, which builds a Port and a Session for that single call, starts the reporting with
 * Begin, and hands the work to either the XMODEM/YMODEM or the ZMODEM engine. Afterwards it
 * gathers the engine's report, the byte counts and the final status into the result. Settings,
 * hooks and the abort test persist between calls, so set them before starting a transfer.
 */
#include "platform/serial/serial_service.h"

#include "platform/serial/xmodem.h"
#include "platform/serial/zmodem.h"

namespace telmor::serial {

bool ProtocolFromLetter(char letter, Protocol& out) {
  switch (letter) {
    case 'X': case 'x': out = Protocol::kXmodem; return true;
    case 'Y': case 'y': out = Protocol::kYmodem; return true;
    case 'Z': case 'z': out = Protocol::kZmodem; return true;
    default: return false;
  }
}

const char* ProtocolLabel(Protocol p) {
  switch (p) {
    case Protocol::kXmodem: return ProtocolName(kProtoXmodemCrc);
    case Protocol::kXmodem1K: return ProtocolName(kProtoXmodem1K);
    case Protocol::kYmodem: return ProtocolName(kProtoYmodem);
    case Protocol::kZmodem: return ProtocolName(kProtoZmodem);
  }
  return "";
}

TransferResult SerialService::Send(Protocol p, const std::vector<std::string>& paths, bool allow_resume) {
  return run(p, true, paths, "", "", allow_resume);
}

TransferResult SerialService::Receive(Protocol p, const std::string& dir, const std::string& xmodem_name,
                                      const ZmodemReceiveOptions& zmodem) {
  return run(p, false, {}, dir, xmodem_name, true, zmodem);
}

TransferResult SerialService::run(Protocol p, bool sending, const std::vector<std::string>& paths,
                                  const std::string& dir, const std::string& name, bool allow_resume,
                                  const ZmodemReceiveOptions& zmodem) {
  // kXmodem starts out as the CRC kind; the engine changes the shown type to plain Xmodem if the
  // transfer falls to the 8-bit sum.
  int type = p == Protocol::kXmodem ? kProtoXmodemCrc
           : p == Protocol::kXmodem1K ? kProtoXmodem1K
           : p == Protocol::kYmodem ? kProtoYmodem : kProtoZmodem;
  Port port(line_, abort_);
  Session s(port, settings_, hooks_, type, sending);
  s.Status().block_size = p == Protocol::kXmodem ? 128 : 1024;
  s.Status().block_check = p == Protocol::kZmodem ? kCheckCrc32 : kCheckCrc16;
  if (sending && !paths.empty()) s.Status().path_name = paths.front();
  // YMODEM and ZMODEM take the name from the sender, so only the XMODEM kinds can show one this
  // early.
  if (!sending && p != Protocol::kZmodem && p != Protocol::kYmodem) s.Status().path_name = name;
  s.Begin();
  s.Log(sending ? LogEvent::kTransmitStart : LogEvent::kReceiveStart);
  // The status display moves on while the line keeps us waiting.
  line_.SetWaitHook([&s] { s.Report(); });

  TransferResult r;
  XmodemOptions xo;
  // YMODEM sets both flags. When receiving, either one also rules out the fallback to the 8-bit
  // sum.
  xo.one_k = p == Protocol::kXmodem1K || p == Protocol::kYmodem;
  xo.batch = p == Protocol::kYmodem;
  if (sending) {
    ZmodemSendOptions zo;
    zo.allow_resume = allow_resume;
    ZmodemSendReport zr;
    r.status = p == Protocol::kZmodem ? ZmodemSend(s, paths, zo, &zr) : XmodemSend(s, paths, xo);
    r.resumed_from = zr.resumed_from;
    r.resume_refused_at = zr.refused_at;
    if (r.status == kStatusOk) r.files = paths;
  } else {
    ZmodemReceiveReport zr;
    r.status = p == Protocol::kZmodem ? ZmodemReceive(s, dir, &r.files, zmodem, &zr)
                                      : XmodemReceive(s, dir, name, xo, &r.files);
    r.resumed_from = zr.resumed_from;
    r.partial = zr.partial;
  }
  port.Flush();
  // The hook holds a reference to s, a local of this call, so it must be gone before the return.
  line_.SetWaitHook(nullptr);
  r.bytes_out = port.BytesOut();
  r.bytes_in = port.BytesIn();
  s.End(r.status);
  status_ = r.status;
  return r;
}

}  // namespace telmor::serial
