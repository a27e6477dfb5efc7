#include "platform/serial/serial_service.h"

#include "platform/serial/xmodem.h"
#include "platform/serial/zmodem.h"

namespace telmor::serial {

bool protocol_from_letter(char letter, Protocol& out) {
  switch (letter) {
    case 'X': case 'x': out = Protocol::kXmodem; return true;
    case 'Y': case 'y': out = Protocol::kYmodem; return true;
    case 'Z': case 'z': out = Protocol::kZmodem; return true;
    default: return false;
  }
}

const char* protocol_label(Protocol p) {
  switch (p) {
    case Protocol::kXmodem: return protocol_name(kProtoXmodemCrc);
    case Protocol::kXmodem1K: return protocol_name(kProtoXmodem1K);
    case Protocol::kYmodem: return protocol_name(kProtoYmodem);
    case Protocol::kZmodem: return protocol_name(kProtoZmodem);
  }
  return "";
}

TransferResult SerialService::send(Protocol p, const std::vector<std::string>& paths) {
  return run(p, true, paths, "", "");
}

TransferResult SerialService::receive(Protocol p, const std::string& dir, const std::string& xmodem_name) {
  return run(p, false, {}, dir, xmodem_name);
}

TransferResult SerialService::run(Protocol p, bool sending, const std::vector<std::string>& paths,
                                  const std::string& dir, const std::string& name) {
  int type = p == Protocol::kXmodem ? kProtoXmodemCrc
           : p == Protocol::kXmodem1K ? kProtoXmodem1K
           : p == Protocol::kYmodem ? kProtoYmodem : kProtoZmodem;
  Port port(line_, abort_);
  Session s(port, settings_, hooks_, type, sending);
  s.status().block_size = p == Protocol::kXmodem ? 128 : 1024;
  s.status().block_check = p == Protocol::kZmodem ? kCheckCrc32 : kCheckCrc16;
  if (sending && !paths.empty()) s.status().path_name = paths.front();
  if (!sending && p != Protocol::kZmodem && p != Protocol::kYmodem) s.status().path_name = name;
  s.begin();
  s.log(sending ? LogEvent::kTransmitStart : LogEvent::kReceiveStart);
  // The status display moves on while the line keeps us waiting.
  line_.set_wait_hook([&s] { s.report(); });

  TransferResult r;
  XmodemOptions xo;
  xo.one_k = p == Protocol::kXmodem1K || p == Protocol::kYmodem;
  xo.batch = p == Protocol::kYmodem;
  if (sending) {
    r.status = p == Protocol::kZmodem ? zmodem_send(s, paths) : xmodem_send(s, paths, xo);
    if (r.status == kStatusOk) r.files = paths;
  } else {
    r.status = p == Protocol::kZmodem ? zmodem_receive(s, dir, &r.files)
                                      : xmodem_receive(s, dir, name, xo, &r.files);
  }
  port.flush();
  line_.set_wait_hook(nullptr);
  r.bytes_out = port.bytes_out();
  r.bytes_in = port.bytes_in();
  s.end(r.status);
  status_ = r.status;
  return r;
}

}  // namespace telmor::serial
