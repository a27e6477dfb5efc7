#include "host/system_config.h"

#include <cstdlib>

#include "host/shared_file.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"

namespace telmor {
namespace {

constexpr const char* kConfigName = "CONFIG.SL2";

// The directory search of step 1: a normal, read-only or archive file (a
// directory or anything else does not count). Returns its size or -1.
int64_t find_file(const std::string& posix) {
  const FileStatus st = StatusOf(posix);
  return st.kind == FileKind::kRegular ? st.size : -1;
}

// A NODES.SL2 that lacks records of some nodes gets zero records appended,
// so that it holds records 0 through the number of nodes.
Status extend_node_table(SharedFile& f, int nodes) {
  int64_t size = f.file.Size();
  if (size < 0) return Status::Failure(FailureKind::kSize, 0, f.assigned_path);
  int64_t have = size / static_cast<int64_t>(kNodeRecordSize);
  Bytes zero(kNodeRecordSize, 0);
  for (int64_t k = have; k <= nodes; ++k)
    TELMOR_TRY(WriteAt(f, zero.data(), k * static_cast<int64_t>(kNodeRecordSize), kNodeRecordSize));
  return {};
}

}  // namespace

std::string SystemConfig::HostPath(std::string_view dos_text) const {
  const std::string& base = home_posix.empty() ? CurrentDirectory() : home_posix;
  if (dos_text.empty()) return base;
  return ResolveDosPath(dos_text, base);
}

void AssignHostFile(SharedFile& f, const SystemConfig& c, const std::string& assigned) {
  AssignShared(f, assigned, c.HostPath(assigned));
  f.TimingMethod = c.TimingMethod;
}

bool FindBbsResident() {
  const char* v = std::getenv("SLBBS_RESIDENT");
  return v && *v && std::string(v) != "0";
}

std::string AddBackslash(std::string_view text) {
  std::string s(text);
  if (!s.empty() && s.back() != ':' && s.back() != '\\' && s.size() < 255) s += '\\';
  return s;
}

Status SystemFiles::LoadSystemConfig(SystemConfig& config) {
  CloseSystemFiles();
  config = SystemConfig{};
  // The home directory starts as the current one, fixed as an absolute path
  // so that relative host texts keep their meaning after the door changes
  // into its work directory.
  config.home_posix = CurrentDirectory();
  std::string config_path = ResolveDosPath(kConfigName, config.home_posix);
  int64_t size = find_file(config_path);
  if (size < 0) {
    const char* env = std::getenv("SLBBS");
    std::string slbbs = env ? std::string(env).substr(0, 60) : std::string();
    config.home_text = AddBackslash(slbbs);
    const Status not_found =
        Status::Failure(FailureKind::kNotFound, kDosFileNotFound, config.home_text + kConfigName);
    if (config.home_text.empty()) return not_found;
    config.home_posix = ResolveDosPath(config.home_text, CurrentDirectory());
    if (config.home_posix.empty()) return not_found;
    config_path = ResolveDosPath(kConfigName, config.home_posix);
    size = find_file(config_path);
    if (size < 0) return not_found;
  }
  const std::string assigned = config.home_text + kConfigName;
  if (size != static_cast<int64_t>(kConfigRecordSize))
    return Status::Failure(FailureKind::kVersion, 0, assigned);
  if (int e = config_file_.Open(config_path, OpenMode::kReadOnly); e != kDosOk)
    return Status::Failure(FailureKind::kOpen, e, assigned);

  if (int e = config_file_.ReadAt(0, config.record.data(), kConfigRecordSize); e != kDosOk) {
    CloseSystemFiles();
    return Status::Failure(FailureKind::kRead, e, kConfigName);
  }
  if (config.I16(cfg::kVersion) < 200) {
    CloseSystemFiles();
    return Status::Failure(FailureKind::kVersion, 0, assigned);
  }
  config.NodeNumber = config.I16(cfg::kNodeNumber);
  config.node_count = config.I16(cfg::kNodeCount);
  config.MultiNode = config.node_count > 1;
  config.TimingMethod = config.Byte(cfg::kTimingMethod);

  // The node table in the data directory, failing that in the home
  // directory.
  const std::string data_dir = config.DataDirectory();
  AssignHostFile(nodes_, config, data_dir + "NODES.SL2");
  if (!OpenBytewise(nodes_)) {
    AssignShared(nodes_, config.home_text + "NODES.SL2",
                 ResolveDosPath("NODES.SL2", config.home_posix));
    nodes_.TimingMethod = config.TimingMethod;
    if (!OpenBytewise(nodes_)) {
      CloseSystemFiles();
      return Status::Failure(FailureKind::kOpen, kDosFileNotFound, data_dir + "NODES.SL2");
    }
  }
  if (Status failed = extend_node_table(nodes_, config.node_count); !failed) {
    CloseSystemFiles();
    return failed;
  }
  return {};
}

void SystemFiles::CloseSystemFiles() {
  config_file_.Close();
  CloseShared(nodes_);
}

}  // namespace telmor
