#include "host/activity_log.h"

#include "platform/dates.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"

namespace telmor {
namespace {

DosFile g_log;

bool write_raw(const std::string& line) {
  if (!g_log.IsOpen()) return false;
  std::string s = line + "\r\n";
  return g_log.Append(s.data(), s.size()) == kDosOk;
}

}  // namespace

bool OpenActivityLog(const std::string& start_directory, int node, std::string_view version) {
  std::string name = "TELMOR" + std::to_string(node) + ".LOG";
  std::string path = ResolveDosPath(name, start_directory);
  if (g_log.Open(path, OpenMode::kAppend) != kDosOk) return false;
  if (write_raw("----------  " + TodayString("www dd nnn yy") + ", TELMOR " + std::string(version)))
    return true;
  g_log.Close();  // a log that cannot take its header gets no closing line either
  return false;
}

bool LogLine(std::string_view marker, std::string_view picture, std::string_view text) {
  std::string line(marker);
  line += SecondsString(picture, SecondsSinceMidnight());
  line += "  ";
  line += text;
  return write_raw(line);
}

void CloseActivityLog() {
  if (!g_log.IsOpen()) return;
  LogLine("- ", "hh:mm:ss", "Finished");
  write_raw("");
  g_log.Close();  // pending errors of these writes are discarded
}

bool ActivityLogOpen() { return g_log.IsOpen(); }

}  // namespace telmor
