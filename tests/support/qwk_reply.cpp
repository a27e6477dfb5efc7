/*
 * Builds a reply file in blocks of 128 bytes: one for the BBS id, then a header block and text
 * blocks for each reply. WriteReplyArchive zips that file and removes the loose copy.
 */
#include "support/qwk_reply.h"

#include <unistd.h>

#include "support/run_program.h"
#include "support/scratch.h"

namespace telmor::test {
namespace {

std::string field(const std::string& s, size_t width) {
  // Cuts or pads to the exact width, since later fields depend on it.
  std::string f = s.substr(0, width);
  f.resize(width, ' ');
  return f;
}

}  // namespace

std::string QwkReplyFile(const std::string& bbs_id, const std::vector<QwkReply>& replies) {
  std::string out = field(bbs_id, 128);
  for (const auto& r : replies) {
    std::string text;
    for (const auto& l : r.lines) text += l + '\xE3';
    // Rounds up: 129 bytes take 2 blocks, an empty text none.
    size_t blocks = (text.size() + 127) / 128;
    text.resize(blocks * 128, ' ');
    // The header's fields must add up to 128 bytes.
    std::string h;
    h += r.is_private ? '*' : ' ';
    h += field(std::to_string(r.conference), 7);
    h += field(r.date, 8);
    h += field(r.time, 5);
    h += field(r.to, 25);
    h += field(r.from, 25);
    h += field(r.subject, 25);
    h += field("", 12);
    h += field(r.reference ? std::to_string(r.reference) : "", 8);
    // The count includes the header: 200 bytes of text give 3.
    h += field(std::to_string(blocks + 1), 6);
    h += '\xE1';
    // Low byte first: 300 is stored as 2C 01.
    h += static_cast<char>(r.conference & 0xFF);
    h += static_cast<char>((r.conference >> 8) & 0xFF);
    h += field("", 2);
    h += ' ';
    out += h + text;
  }
  return out;
}

bool WriteReplyArchive(const std::string& dir, const std::string& archive, const std::string& bbs_id,
                       const std::vector<QwkReply>& replies) {
  const std::string msg = dir + "/" + bbs_id + ".MSG";
  WriteFile(msg, QwkReplyFile(bbs_id, replies));
  bool ok = RunProgram("/usr/bin/zip", {"-jq", archive, msg}).code == 0;
  unlink(msg.c_str());
  return ok;
}

}  // namespace telmor::test
