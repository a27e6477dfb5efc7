#include "support/shared_volume_bbs.h"

#include <filesystem>

#include "platform/bytes.h"
#include "support/bbs_fixture.h"

namespace telmor::test {
namespace {

namespace fs = std::filesystem;

// Where the header file keeps what LiveSubjects reads: the record size and
// the start of record 1 in the shared-file header, and in each header
// record its free mark (byte 0) and the subject (a length-prefixed text).
constexpr size_t kRecordSizeAt = 2;
constexpr size_t kDataStartAt = 4;
constexpr size_t kSubjectAt = 81;
constexpr size_t kSubjectWidth = 41;
constexpr uint8_t kFreeMark = 0xFF;

}  // namespace

const std::vector<std::string>& SharedVolumeBbs::Boards() {
  static const std::vector<std::string> boards = {"GENERAL", "TECH", "MAIL"};
  return boards;
}

int SharedVolumeBbs::Conference(const std::string& board) const {
  for (size_t i = 0; i < Boards().size(); ++i)
    if (Boards()[i] == board) return static_cast<int>(i) + 1;  // areas numbered in the order written
  return 0;
}

SharedVolumeBbs::SharedVolumeBbs(const std::string& dir, std::vector<std::string> mounts_of_nodes)
    : dir_(dir), mounts_(std::move(mounts_of_nodes)) {
  // Written on local disk first, then copied onto the volume as a sysop
  // would move an existing BBS there.
  BbsFixture f;
  std::vector<std::string> callers;
  for (int n = 1; n <= Nodes(); ++n) callers.push_back(Caller(n));
  f.AddNodeBoards(callers);
  f.config.nodes = Nodes();
  f.config.data_dir = "C:\\DATA\\";
  f.Write();
  const std::string root = mounts_[0] + "/" + dir_;
  fs::create_directories(root);
  fs::copy(f.home, Home(1), fs::copy_options::recursive);
  // Users in order from record 1, SYSOP first.
  for (int n = 1; n <= Nodes(); ++n) f.WriteNodeFiles(NodeDir(n), n, n + 1, DownloadDir(n), UploadDir(n));
}

std::map<std::string, std::string> SharedVolumeBbs::Env(int node) const {
  return {{"SLBBS_RESIDENT", "1"}, {"SLBBS_DRIVE_C", Home(node)}, {"SLBBS", ""}, {"LANG", "C"}};
}

std::map<std::string, int> LiveSubjects(const std::string& stem) {
  const std::string file = ReadFile(stem + ".HDR");
  const std::span<const uint8_t> hdr(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  std::map<std::string, int> subjects;
  if (hdr.size() < 12) return subjects;
  const uint16_t size = GetU16(hdr, kRecordSizeAt);
  const int32_t start = GetI32(hdr, kDataStartAt);
  if (size <= kSubjectAt + kSubjectWidth || start <= 0) return subjects;
  for (size_t at = static_cast<size_t>(start); at + size <= hdr.size(); at += size)
    if (GetU8(hdr, at) != kFreeMark) subjects[GetText(hdr, at + kSubjectAt, kSubjectWidth)] += 1;
  return subjects;
}

}  // namespace telmor::test
