// The archive step of a download, against Info-ZIP's zip on the same files.
//
//   BM_ArchiveStep32k      the packet of a 32,000-message download packed as
//                          the door packs it for a local caller or a fast
//                          line (pkzip -en), paired in one run with zip -6 of
//                          the same files: time_ratio (median of the pairs'
//                          time ratios, target <= 1) and size_ratio (target
//                          <= 1.03).
//   BM_SlowLinePacket32k   the same packet as a slow line gets it (pkzip
//                          -ex) against zip -9: size_ratio (target <= 1.005).
//   BM_UnattendedDownload32k
//                          telmor --download of those 32,000 messages, start
//                          to end, against the same download with an
//                          archiver that packs nothing (the export and the
//                          door around it) plus zip -6 of the packet:
//                          ratio (median of the triples, target <= 1.5).
//
// The fixture is one subboard of 32,000 messages of 8 to 30 lines of words,
// which compress like mail rather than like a repeated pattern. Pairs run in
// alternating order so that a loaded machine weighs on both sides alike.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/run_program.h"

namespace telmor {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 32000;
const std::string kPkzip = TELMOR_BIN_DIR "/pkzip";
const std::string kTelmor = TELMOR_BIN_DIR "/telmor";
const std::string kZip = "/usr/bin/zip";

std::string words_text(uint32_t& x) {
  static const char* const kWords[] = {
      "the",   "packet", "reader",  "message", "of",     "and",   "reply", "subboard", "caller",
      "door",  "sysop",  "night",   "line",    "to",     "modem", "is",    "file",     "upload",
      "a",     "with",   "we",      "board",   "thanks", "you",   "for",   "new",      "echo",
      "last",  "week",   "program", "it",      "works",  "but",   "not",   "when",     "I"};
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 8;
  };
  std::vector<std::string> lines;
  const int n = 8 + static_cast<int>(next() % 23);
  for (int l = 0; l < n; ++l) {
    std::string line;
    const int w = 5 + static_cast<int>(next() % 8);
    for (int i = 0; i < w; ++i) {
      if (i) line += ' ';
      line += kWords[next() % (sizeof kWords / sizeof *kWords)];
    }
    lines.push_back(line);
  }
  return StoredText(lines);
}

double seconds_of(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd, const std::map<std::string, std::string>& env = {}) {
  const auto t0 = std::chrono::steady_clock::now();
  test::ProgramResult r = test::RunProgram(program, args, cwd, env);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (r.code != 0) return -1;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The BBS, and the files of one packet of it as the export leaves them.
struct Packet {
  test::BbsFixture bbs;
  std::string files;     // the packet's files
  std::string scratch;   // a place to pack them
  std::vector<std::string> names;

  Packet() {
    test::BoardSpec b;
    b.area.name = "GENERAL";
    b.area.data_path = "MSGS\\";
    b.area.title = "General";
    b.header.title = b.area.title;
    b.members.emplace_back("FIRST CALLER", 0);
    uint32_t x = 1;
    for (int i = 1; i <= kMessages; ++i) {
      MessageSpec m;
      m.subject = "Re: message " + std::to_string(i);
      m.text = words_text(x);
      b.messages.push_back(std::move(m));
    }
    bbs.boards.push_back(std::move(b));
    for (PacketLimit& l : bbs.door_config.PacketLimits) l = {32767, 32767};
    bbs.defaults.UpdatePointers = 0;  // every download takes the same messages
    bbs.Write();
    files = bbs.root / "PACKET";
    scratch = bbs.root / "SCRATCH";
    fs::create_directories(files);
    // One download makes the packet; its files, unpacked, are the input.
    test::RunProgram(kTelmor, {"--download"}, bbs.door, bbs.Env());
    for (const auto& e : fs::directory_iterator(bbs.root / "DL")) {
      test::RunProgram("/usr/bin/unzip", {"-q", "-o", e.path().string(), "-d", files});
      fs::remove(e.path());
    }
    for (const auto& e : fs::directory_iterator(files)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
  }

  // Packs a fresh copy of the files with `program` and gives its time and
  // the archive's size.
  std::pair<double, double> pack(const std::string& program, std::vector<std::string> args) {
    fs::remove_all(scratch);
    fs::copy(files, scratch);
    args.push_back("OUT.ZIP");
    if (program == kZip) args.insert(args.end(), names.begin(), names.end());
    const double s = seconds_of(program, args, scratch);
    return {s, static_cast<double>(fs::file_size(fs::path(scratch) / "OUT.ZIP"))};
  }
};

Packet& packet() {
  static Packet p;
  return p;
}

// Ours and theirs, alternating which goes first.
void paired(benchmark::State& state, std::vector<std::string> ours, std::vector<std::string> theirs) {
  Packet& p = packet();
  std::vector<double> time_ratios;
  double our_size = 0, their_size = 0, our_s = 0, their_s = 0;
  int i = 0;
  for (auto _ : state) {
    std::pair<double, double> a, b;
    if (i++ % 2 == 0) {
      a = p.pack(kPkzip, ours);
      b = p.pack(kZip, theirs);
    } else {
      b = p.pack(kZip, theirs);
      a = p.pack(kPkzip, ours);
    }
    state.SetIterationTime(a.first);
    time_ratios.push_back(a.first / b.first);
    our_s += a.first, their_s += b.first;
    our_size = a.second, their_size = b.second;
  }
  state.counters["time_ratio"] = median(time_ratios);
  state.counters["time_ratio_min"] = *std::min_element(time_ratios.begin(), time_ratios.end());
  state.counters["time_ratio_max"] = *std::max_element(time_ratios.begin(), time_ratios.end());
  state.counters["ours_s"] = our_s / static_cast<double>(time_ratios.size());
  state.counters["zip_s"] = their_s / static_cast<double>(time_ratios.size());
  state.counters["size_ratio"] = our_size / their_size;
  state.counters["packet_mib"] = 0;
  double in = 0;
  for (const std::string& n : p.names) in += static_cast<double>(fs::file_size(fs::path(p.files) / n));
  state.counters["packet_mib"] = in / (1 << 20);
}

void BM_ArchiveStep32k(benchmark::State& state) {
  paired(state, {"-m", "-x*.TLM", "-en"}, {"-q", "-6", "-m"});
}
BENCHMARK(BM_ArchiveStep32k)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_SlowLinePacket32k(benchmark::State& state) {
  paired(state, {"-m", "-x*.TLM", "-ex"}, {"-q", "-9", "-m"});
}
BENCHMARK(BM_SlowLinePacket32k)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_UnattendedDownload32k(benchmark::State& state) {
  Packet& p = packet();
  const std::string door = p.bbs.door;
  const std::string dl = p.bbs.root / "DL";
  // The same door with an archiver that packs nothing: the export and
  // everything around it but the packing.
  const std::string null_door = p.bbs.root / "NULLDOOR";
  fs::remove_all(null_door);
  fs::copy(door, null_door);
  test::WriteFile(null_door + "/PKZIP", "#!/bin/sh\nexit 0\n");
  chmod((null_door + "/PKZIP").c_str(), 0755);
  std::map<std::string, std::string> env = p.bbs.Env();
  std::vector<double> ratios;
  double whole_s = 0, export_s = 0, zip_s = 0;
  int i = 0;
  for (auto _ : state) {
    double whole = 0, bare = 0;
    auto run_whole = [&] {
      whole = seconds_of(kTelmor, {"--download"}, door, env);
      for (const auto& e : fs::directory_iterator(dl)) fs::remove(e.path());
    };
    auto run_bare = [&] { bare = seconds_of(kTelmor, {"--download"}, null_door, env); };
    if (i++ % 2 == 0) {
      run_whole();
      run_bare();
    } else {
      run_bare();
      run_whole();
    }
    const double zip = p.pack(kZip, {"-q", "-6", "-m"}).first;
    state.SetIterationTime(whole);
    ratios.push_back(whole / (bare + zip));
    whole_s += whole, export_s += bare, zip_s += zip;
  }
  const double n = static_cast<double>(ratios.size());
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["download_s"] = whole_s / n;
  state.counters["export_s"] = export_s / n;
  state.counters["zip6_s"] = zip_s / n;
}
BENCHMARK(BM_UnattendedDownload32k)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace telmor

BENCHMARK_MAIN();
