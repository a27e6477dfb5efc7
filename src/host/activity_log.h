// The node's activity log TELMOR<node>.LOG in the start directory. Each run
// appends a block: the header line, event lines (marker, "hh:mm:ss", two
// blanks, text), the closing line and an empty line. Lines end in CR LF.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos_file.h"

namespace telmor {

// The log of one run, open from OpenActivityLog to CloseActivityLog. An
// object that ends while the log is open closes the file without the
// closing line.
class ActivityLog {
 public:
  ActivityLog() = default;
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // Opens (appending, or creating) the log of the node and writes the
  // header line. False when the open or the write failed.
  bool OpenActivityLog(const std::string& start_directory, int node, std::string_view version);

  // Appends one event line: marker ("  ", "* ", "? ", "! ", "- "), the time
  // of day under the picture ("hh:mm:ss" or "HH:mm:ss"), two blanks, the
  // text. False when the log is not open or the write failed.
  bool LogLine(std::string_view marker, std::string_view picture, std::string_view text);

  // The closing line and the empty line that end the block; closes the log.
  void CloseActivityLog();

  bool IsOpen() const { return file_.IsOpen(); }

 private:
  bool write_raw(const std::string& line);

  DosFile file_;
};

}  // namespace telmor
