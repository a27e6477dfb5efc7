// libFuzzer target: arbitrary bytes as the node's CONFIG.SL2, the node table
// NODES.SL2 and the prompt file STRINGS.SYS, loaded as at start-up. Loading
// must end in a loaded configuration, a refusal, or the version-mismatch end
// of the run; the node table then holds a record for every node; and every
// string fetched is the text the length table places in the file, or the
// empty text when the file ends before it.
//
// The data directory is always the scratch directory's DATA\ so that the
// node table that loading extends is the one written here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "host/host_context.h"
#include "host/system_config.h"
#include "host/system_strings.h"

namespace {

using namespace telmor;
using telmor::fuzz::Check;

int64_t size_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// String n as the file holds it: its start is 2048 + the lengths before it.
std::string expected_string(std::string_view file, int n) {
  if (n < 1 || n > kSystemStringCount || file.size() < kStringsTableSize) return {};
  size_t start = kStringsTableSize;
  for (int i = 1; i < n; ++i) start += static_cast<uint8_t>(file[static_cast<size_t>(i - 1)]);
  const size_t len = static_cast<uint8_t>(file[static_cast<size_t>(n - 1)]);
  if (start + len > file.size()) return {};
  return std::string(file.substr(start, len));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static telmor::fuzz::Scratch scratch;
  static bool ready = [] {
    unsetenv("SLBBS");
    mkdir((scratch / "DATA").c_str(), 0700);
    // The mismatch line goes to the console; the fuzzer's own output is on
    // standard error.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    return chdir(scratch.Path().c_str()) == 0;
  }();
  Check(ready);
  const auto parts = telmor::fuzz::SplitInput(data, size, 4);
  std::string config(parts[0]);
  if (config.size() > 155 + cfg::kDirWidth) {
    const std::string data_dir = "DATA\\";
    config[155] = static_cast<char>(data_dir.size());
    config.replace(156, data_dir.size(), data_dir);
  }
  const std::string_view strings = parts[2];
  telmor::fuzz::WriteFile(scratch / "CONFIG.SL2", config);
  telmor::fuzz::WriteFile(scratch / "DATA/NODES.SL2", parts[1]);
  telmor::fuzz::WriteFile(scratch / "STRINGS.SYS", strings);
  telmor::fuzz::WriteFile(scratch / "DATA/STRINGS.SYS", strings);
  const std::string_view steer = parts[3];

  telmor::fuzz::RunGuarded([&] {
    HostContext host;
    if (!host.LoadSystemConfig()) return;
    const SystemConfig& c = host.Config();
    Check(config.size() == kConfigRecordSize);
    Check(c.I16(cfg::kVersion) >= 200);
    if (c.node_count >= 0)
      Check(size_of(scratch / "DATA/NODES.SL2") >=
            static_cast<int64_t>(kNodeRecordSize) * (c.node_count + 1));
    Check(c.MultiNode == (c.node_count > 1));
    SystemStrings& s = host.Strings();
    if (!s.LoadSystemStrings(c)) return;
    // Which STRINGS.SYS was taken depends on the fuzzed directories; both
    // copies are the same bytes.
    Check(strings.size() >= kStringsTableSize);
    for (int n : {-1, 0, 1, 30, 124, 2047, 2048, 2049})
      Check(s.GetSystemString(n) == expected_string(strings, n));
    for (size_t i = 0; i + 1 < steer.size() && i < 64; i += 2) {
      const int n = static_cast<uint8_t>(steer[i]) | (static_cast<uint8_t>(steer[i + 1]) & 7) << 8;
      Check(s.GetSystemString(n) == expected_string(strings, n));
    }
  });
  return 0;
}
