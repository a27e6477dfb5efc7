// A small BBS laid out from the formats for door tests: a home directory
// with CONFIG.SL2, a data directory with NODES.SL2, USER.SL2 and
// STRINGS.SYS, and a door directory with TELMOR.CFG and TELMOR.USR.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/door_config.h"
#include "host/status.h"
#include "support/config_fixture.h"
#include "support/scratch.h"
#include "writers/base_writers.h"
#include "writers/host_writers.h"

namespace telmor::test {

// The host's prompts the door shows, in words of our own.
std::map<int, std::string> DefaultStrings();

// A subboard with its message base: messages in posting order and members
// with their last-read pointers (added before the messages, so mail to them
// joins their mail chains).
struct BoardSpec {
  AreaSpec area;
  BaseHeader header;
  std::vector<std::pair<std::string, int32_t>> members;
  std::vector<MessageSpec> messages;
};

struct BbsFixture {
  ScratchDir root;
  std::string home;  // root/BBS
  std::string door;  // root/DOOR
  ConfigFixture config;
  std::vector<UserSpec> users = {{"SYSOP", 255, 255, 0}, {"FIRST CALLER", 20, 20, 0}};
  std::map<int, std::string> strings = DefaultStrings();
  DoorConfig door_config;
  UserSettings defaults;
  std::vector<BoardSpec> boards;  // SUBBOARD.SL2 is written when there is one
  std::vector<AreaSpec> directories;

  // A subboard "name" in MSGS\ with these messages from SYSOP to ALL.
  BoardSpec& AddBoard(const std::string& name, int messages, int32_t caller_last_read = -1);

  // The boards of a BBS of many nodes, with these callers as users after
  // SYSOP: GENERAL and TECH (packed) with 4 messages each and MAIL, every
  // caller a member of each with nothing read, SYSOP a member of MAIL.
  void AddNodeBoards(const std::vector<std::string>& callers);

  BbsFixture();
  // Writes every file; the caller is record `config.current_user` (2 is FIRST CALLER).
  void Write();
  // A node's own directory `dir`, as Write lays out the door's: its
  // CONFIG.SL2 for node `node` and the caller in record `current_user`, and
  // TELMOR.CFG and TELMOR.USR with the node's download and upload
  // directories (made here too).
  void WriteNodeFiles(const std::string& dir, int node, int current_user, const std::string& download,
                      const std::string& upload) const;
  // The environment the resident host gives the door.
  std::map<std::string, std::string> Env() const;
};

// The subjects of a subboard's messages in posting order, read through the
// host layer from the fixture's BBS (the working directory is the BBS home
// while it reads, and back where it was after); none where the base does
// not open, and the failure of a read.
[[nodiscard]] Result<std::vector<std::string>> PostedSubjects(const BbsFixture& f,
                                                              const std::string& board);

}  // namespace telmor::test
