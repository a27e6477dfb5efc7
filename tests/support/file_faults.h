// Fault injection for the tests: one scripted FileFaults driven by a table
// of rules, and a guard that keeps it installed for one scope only.
//
//   test::ScriptedFaults faults({{FileOp::kOpen, "LASTREAD.TLM", kDosAccessDenied}});
//   test::FaultGuard guard(faults);
//   ... the code under test ...
//   EXPECT_EQ(faults.Count(FileOp::kRead), 3);
//
// The guard takes the faults away in its destructor, so an assertion that
// fails and leaves the test early cannot leave a dead object installed for
// the next one.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/dos_file.h"

namespace telmor::test {

// Operations of one kind on the files whose path ends in `path_end` ("" for
// every file) fail with `code`: from the `first` such call on (1 = the very
// first), `times` calls in a row (-1: every call from there on).
struct FaultRule {
  FileOp op;
  std::string path_end;
  int code;
  int first = 1;
  int times = -1;
};

class ScriptedFaults : public FileFaults {
 public:
  ScriptedFaults() = default;
  explicit ScriptedFaults(std::vector<FaultRule> rules);

  // Adds a rule; the first rule that fails a call decides its code.
  ScriptedFaults& Fail(FaultRule rule);

  int Inject(FileOp op, const std::string& path) override;

  // The calls seen since construction: of one kind, or of one kind on the
  // files whose path ends in `path_end`. Failed calls count too.
  int Count(FileOp op) const;
  int Count(FileOp op, const std::string& path_end) const;

 private:
  struct Rule {
    FaultRule rule;
    int matched = 0;  // matching calls so far
  };
  struct Call {
    FileOp op;
    std::string path;
  };
  // A file's writing thread calls in beside the test's own (write_behind.h).
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<Call> calls_;
};

// Installs the faults for the life of the guard.
class FaultGuard {
 public:
  explicit FaultGuard(FileFaults& faults) { SetFileFaults(&faults); }
  ~FaultGuard() { SetFileFaults(nullptr); }
  FaultGuard(const FaultGuard&) = delete;
  FaultGuard& operator=(const FaultGuard&) = delete;
};

}  // namespace telmor::test
