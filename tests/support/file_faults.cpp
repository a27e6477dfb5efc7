/*
 * Checks file operations against scripted rules and answers with the code of the first rule that
 * covers the call, or 0. Inject logs a call before it tries the rules, and Count searches that log
 * under the same mutex.
 */
#include "support/file_faults.h"

#include <mutex>
#include <utility>

namespace telmor::test {
namespace {

bool ends_with(const std::string& path, const std::string& end) {
  return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

ScriptedFaults::ScriptedFaults(std::vector<FaultRule> rules) {
  for (FaultRule& r : rules) Fail(std::move(r));
}

ScriptedFaults& ScriptedFaults::Fail(FaultRule rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back({std::move(rule), 0});
  return *this;
}

int ScriptedFaults::Inject(FileOp op, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({op, path});
  int code = 0;
  // Every matching rule counts the call, whichever one fails it.
  for (Rule& r : rules_) {
    // An empty ending matches every path.
    if (r.rule.op != op || !ends_with(path, r.rule.path_end)) continue;
    const int n = ++r.matched;
    const bool from_first = n >= r.rule.first;
    // With first 3 and times 2, matching calls 3 and 4 fail and call 5 passes; a negative times
    // has no end.
    const bool within = r.rule.times < 0 || n < r.rule.first + r.rule.times;
    if (code == 0 && from_first && within) code = r.rule.code;
  }
  return code;
}

int ScriptedFaults::Count(FileOp op) const { return Count(op, ""); }

int ScriptedFaults::Count(FileOp op, const std::string& path_end) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const Call& c : calls_)
    if (c.op == op && ends_with(c.path, path_end)) ++n;
  return n;
}

}  // namespace telmor::test
