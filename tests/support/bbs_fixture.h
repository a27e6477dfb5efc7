// A small BBS laid out from the formats for door tests: a home directory
// with CONFIG.SL2, a data directory with NODES.SL2, USER.SL2 and
// STRINGS.SYS, and a door directory with TELMOR.CFG and TELMOR.USR.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/door_config.h"
#include "host/host_writers.h"
#include "support/config_fixture.h"
#include "support/scratch.h"

namespace telmor::test {

// The host's prompts the door shows, in words of our own.
std::map<int, std::string> default_strings();

struct BbsFixture {
  ScratchDir root;
  std::string home;  // root/BBS
  std::string door;  // root/DOOR
  ConfigFixture config;
  std::vector<UserSpec> users = {{"SYSOP", 255, 255, 0}, {"FIRST CALLER", 20, 20, 0}};
  std::map<int, std::string> strings = default_strings();
  DoorConfig door_config;
  UserSettings defaults;

  BbsFixture();
  // Writes every file; the caller is record `config.current_user` (2 is FIRST CALLER).
  void Write();
  // The environment the resident host gives the door.
  std::map<std::string, std::string> Env() const;
};

}  // namespace telmor::test
