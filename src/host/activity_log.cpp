/*
 * Appends time-stamped lines to one node's log through a single DosFile, every write passing
 * through write_raw. Lines are accepted only between a successful OpenActivityLog and
 * CloseActivityLog; outside that span LogLine returns false and writes nothing.
 */
#include "host/activity_log.h"

#include "platform/dates.h"
#include "platform/dos_path.h"

namespace telmor {

bool ActivityLog::write_raw(const std::string& line) {
  if (!file_.IsOpen()) return false;
  // Text and line end go out in one Append, so one result covers both.
  std::string s = line + "\r\n";
  return file_.Append(s.data(), s.size()) == kDosOk;
}

bool ActivityLog::OpenActivityLog(const std::string& start_directory, int node,
                                  std::string_view version) {
  file_.Close();
  std::string name = "TELMOR" + std::to_string(node) + ".LOG";
  std::string path = ResolveDosPath(name, start_directory);
  if (file_.Open(path, OpenMode::kAppend) != kDosOk) return false;
  if (write_raw("----------  " + TodayString("www dd nnn yy") + ", TELMOR " + std::string(version)))
    return true;
  file_.Close();  // a log that cannot take its header gets no closing line either
  return false;
}

bool ActivityLog::LogLine(std::string_view marker, std::string_view picture,
                          std::string_view text) {
  std::string line(marker);
  line += SecondsString(picture, SecondsSinceMidnight());
  line += "  ";
  line += text;
  return write_raw(line);
}

void ActivityLog::CloseActivityLog() {
  // A second call, or one after a failed open, writes nothing.
  if (!file_.IsOpen()) return;
  LogLine("- ", "hh:mm:ss", "Finished");
  write_raw("");
  file_.Close();  // pending errors of these writes are discarded
}

}  // namespace telmor
