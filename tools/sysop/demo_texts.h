// The long texts of the sample BBS, made from small tables so that they run
// to several hundred lines without a file of prose behind them.
#pragma once

#include <string>
#include <vector>

namespace telmor::sysop::demo {

// A modem command and S-register reference, a little over 400 lines.
std::vector<std::string> ModemReference();
// A list of some 300 (invented) bulletin boards of the region.
std::vector<std::string> RegionalBbsList();

}  // namespace telmor::sysop::demo
