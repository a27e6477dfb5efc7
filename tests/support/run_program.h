// Runs a built program to its end with arguments, in a directory, and keeps
// what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace telmor::test {

struct ProgramResult {
  int code = -1;
  std::string out;  // standard output and standard error together
};

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd = "",
                          const std::map<std::string, std::string>& env = {});

}  // namespace telmor::test
