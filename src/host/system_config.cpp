#include "host/system_config.h"

#include <cstdlib>

#include "host/shared_file.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/exit_path.h"
#include "platform/file_system.h"

namespace telmor {
namespace {

SystemConfig g_config;
bool g_loaded = false;
bool g_resident = false;
bool g_swapped = false;
std::string g_home_text;   // BbsHomeDirectory as a DOS text ("" or SLBBS + "\")
std::string g_home_posix;  // the same as an absolute POSIX directory
DosFile g_config_file;
SharedFile g_nodes;  // byte-wise: the node table has no shared header

// The directory search of step 1: a normal, read-only or archive file (a
// directory or anything else does not count). Returns its size or -1.
int64_t find_file(const std::string& posix) {
  const FileStatus st = StatusOf(posix);
  return st.kind == FileKind::kRegular ? st.size : -1;
}

[[noreturn]] void version_mismatch() {
  console().WriteLine("Version mismatch -- Please run CONFIG program");
  CloseSystemFiles();
  ExitProgram(1);
}

// A NODES.SL2 that lacks records of some nodes gets zero records appended,
// so that it holds records 0 through the number of nodes.
bool extend_node_table(SharedFile& f, int nodes) {
  int64_t size = f.file.Size();
  if (size < 0) return false;
  int64_t have = size / static_cast<int64_t>(kNodeRecordSize);
  Bytes zero(kNodeRecordSize, 0);
  for (int64_t k = have; k <= nodes; ++k)
    WriteAt(f, zero.data(), k * static_cast<int64_t>(kNodeRecordSize), kNodeRecordSize);
  return true;
}

bool open_node_table(const std::string& assigned, const std::string& posix) {
  AssignShared(g_nodes, assigned, posix);
  return OpenBytewise(g_nodes);
}

}  // namespace

SystemConfig& system_config() { return g_config; }
bool MultiNode() { return g_config.multi_node; }

bool FindBbsResident() {
  const char* v = std::getenv("SLBBS_RESIDENT");
  g_resident = v && *v && std::string(v) != "0";
  return g_resident;
}

bool BbsResident() { return g_resident; }

void SwapBbsVectors() {
  if (!g_resident) return;
  if (!g_swapped) console().LeaveRaw();
  else console().EnterRaw();
  g_swapped = !g_swapped;
}

std::string AddBackslash(std::string_view text) {
  std::string s(text);
  if (!s.empty() && s.back() != ':' && s.back() != '\\' && s.size() < 255) s += '\\';
  return s;
}

const std::string& BbsHomeDirectory() { return g_home_posix; }

std::string HostPath(std::string_view dos_text) {
  const std::string& base = g_home_posix.empty() ? CurrentDirectory() : g_home_posix;
  if (dos_text.empty()) return base;
  return ResolveDosPath(dos_text, base);
}

bool LoadSystemConfig() {
  // The home directory starts as the current one, fixed as an absolute path
  // so that relative host texts keep their meaning after the door changes
  // into its work directory.
  g_home_text.clear();
  g_home_posix = CurrentDirectory();
  std::string config_path = ResolveDosPath("CONFIG.SL2", g_home_posix);
  int64_t size = find_file(config_path);
  if (size < 0) {
    const char* env = std::getenv("SLBBS");
    std::string slbbs = env ? std::string(env).substr(0, 60) : std::string();
    g_home_text = AddBackslash(slbbs);
    if (g_home_text.empty()) return false;
    g_home_posix = ResolveDosPath(g_home_text, CurrentDirectory());
    if (g_home_posix.empty()) return false;
    config_path = ResolveDosPath("CONFIG.SL2", g_home_posix);
    size = find_file(config_path);
    if (size < 0) return false;
  }
  if (size != static_cast<int64_t>(kConfigRecordSize)) version_mismatch();
  if (g_config_file.Open(config_path, OpenMode::kReadOnly) != kDosOk) return false;

  g_config = SystemConfig{};
  int e = g_config_file.ReadAt(0, g_config.record.data(), kConfigRecordSize);
  if (e != kDosOk) {
    console().WriteLine("READ Error " + std::to_string(e) + " on file CONFIG.SL2");
    ExitProgram(2);
  }
  if (g_config.i16(cfg::kVersion) < 200) version_mismatch();
  g_config.node_number = g_config.i16(cfg::kNodeNumber);
  g_config.node_count = g_config.i16(cfg::kNodeCount);
  g_config.multi_node = g_config.node_count > 1;
  g_config.timing_method = g_config.byte(cfg::kTimingMethod);

  std::string data_dir = g_config.DataDirectory();
  if (!open_node_table(data_dir + "NODES.SL2", HostPath(data_dir + "NODES.SL2")) &&
      !open_node_table(g_home_text + "NODES.SL2", ResolveDosPath("NODES.SL2", g_home_posix))) {
    CloseSystemFiles();
    return false;
  }
  if (!extend_node_table(g_nodes, g_config.node_count)) {
    CloseSystemFiles();
    return false;
  }
  g_loaded = true;
  return true;
}

void CloseSystemFiles() {
  g_config_file.Close();
  CloseShared(g_nodes);
}

void ResetSystemConfig() {
  CloseSystemFiles();
  g_config = SystemConfig{};
  g_loaded = false;
  g_home_text.clear();
  g_home_posix.clear();
}

}  // namespace telmor
