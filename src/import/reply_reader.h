// Importing the caller's reply file (BBSID.MSG, unpacked from his reply
// archive into the work directory): each reply is checked and then either
// carried out as a command for the door, posted into its subboard or into
// the private mail area "MAIL", or dropped. Every posted reply is listed on
// the caller's screen; nothing is shown for a dropped one or for a file
// made for another BBS.
#pragma once

#include <cstdint>
#include <string>

#include "host/activity_log.h"
#include "host/door_state.h"
#include "host/users.h"

namespace telmor {

struct ReplyImportInputs {
  std::string version_text;            // tag line
  std::string bbs_id;                  // block 0 must name it
  std::string program_name;            // control-message address and tag line
  std::string packet_serial;           // tag line
  bool strip_tear_lines = false;       // "---" is taken out of every text
  uint8_t post_under_other_names = 0;  // non-zero: a From other than the caller's is accepted
  bool sysop_name_conversion = false;  // a From equal to sysop_name becomes "SYSOP"
  std::string sysop_name;
  ActivityLog* log = nullptr;          // where a refused base and a stopped import are logged
};

// The inputs as the upload driver passes them: the door's configuration and
// the caller's settings, and the run's log.
ReplyImportInputs ReplyInputsFor(const DoorState& s, ActivityLog* log = nullptr);

class ReplyLedger;

// What an import did, for the upload driver to tell the caller and the log.
struct ReplyImportReport {
  bool foreign = false;   // block 0 names another BBS, or the file is too short to name one
  std::string packet_id;  // the id block 0 names (trailing blanks removed, control bytes as '?')
  int posted = 0;
  int skipped = 0;        // already in the ledger: posted from an earlier upload
  // Every reply was read and posted, skipped or dropped. False when the
  // import stopped part way or a post did not go through: the replies not
  // posted are still to come, so the archive is kept.
  bool finished = false;
};

// Reads the reply file at `msg_path` (a POSIX path) and posts its replies
// into the bases of SUBBOARD.SL2, for the caller. Returns 1 when the file
// cannot be opened or a read of it failed, else 0. A failed transfer of the
// host's files stops the import there and is the failure; the screen and
// the log say first how many replies were posted by then. A base found
// damaged before a post is not written: that reply is not posted, the
// screen and the log say once that the base needs checking, and the import
// goes on with the next reply.
//
// A reply is posted with the number of the message it answers, so that it
// is threaded under it. The caller may post into a subboard when his level
// is 254 or more, he is its moderator, or it is "MAIL"; otherwise his level
// must reach the subboard's, he must hold each of its write attributes, and
// it must not be "BULLETIN". The rule is checked with the subboard list's
// values and again with the base's own once it is open. A private reply
// goes to "MAIL" only.
//
// With a ledger (open for the caller), a reply whose digest it holds is
// not posted again but counted as skipped, and each reply posted is entered
// in it as soon as its post has gone through; a ledger that cannot be
// written stops the import as a failed write of it. Commands for the door
// are carried out whatever the ledger holds.
[[nodiscard]] Result<int16_t> ImportReplies(const SystemConfig& sys, UserFile& users,
                                            const std::string& msg_path,
                                            const ReplyImportInputs& in,
                                            const UserRecord& caller,
                                            ReplyLedger* ledger = nullptr,
                                            ReplyImportReport* report = nullptr);

}  // namespace telmor
