// Replies posted per second into bases of 1,000 and of 200,000 messages.
// Posting finds the parent, the previous message and the addressee's last
// mail at the heads of their index chains, so the cost of a post must not
// grow with the base.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "host/area_list.h"
#include "host/message_base.h"
#include "host/posting.h"
#include "host/system_config.h"
#include "writers/base_writers.h"

namespace {

using namespace telmor;

// A base of `messages` messages at a fresh directory, on drive B:.
std::string make_base(SystemConfig& sys, int messages) {
  char tmpl[] = "/tmp/telmor-post-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  mkdir((dir + "/DATA").c_str(), 0777);
  mkdir((dir + "/MSGS").c_str(), 0777);
  setenv("SLBBS_DRIVE_B", dir.c_str(), 1);
  PutText(sys.record, cfg::kDataDir, cfg::kDirWidth, "B:\\DATA\\");
  AreaSpec gen;
  gen.name = "GEN";
  gen.data_path = "B:\\MSGS\\";
  gen.title = "General";
  WriteSubboardFile(dir + "/DATA/SUBBOARD.SL2", {gen});
  BaseWriter w;
  w.Create(dir + "/MSGS/GEN");
  w.AddMember("ALICE");
  MessageSpec m;
  m.text = StoredText({"A message of the sample base", "with two lines"});
  for (int i = 0; i < messages; ++i) {
    m.to = i % 10 == 0 ? "ALICE" : "ALL";
    w.AddMessage(m);
  }
  w.Close();
  return dir;
}

void BM_PostReply(benchmark::State& state) {
  SystemConfig sys;
  const std::string dir = make_base(sys, static_cast<int>(state.range(0)));
  AreaList list;
  if (!LoadSubboardList(list, sys).Ok()) {
    state.SkipWithError("the subboard list was not read");
    return;
  }
  {
    BaseScope scope(sys, list, "GEN", kAllBaseFiles);
    MessageBase& base = scope.Base();
    if (!scope.Opened()) {
      state.SkipWithError("the sample base did not open");
      return;
    }
    LineList text;
    AppendLine(text, "> A message of the sample base");
    AppendLine(text, "");
    AppendLine(text, "And here is my reply to it, the whole of it.");
    for (auto _ : state) {
      MessageHeader h;
      h.from = "BOB";
      h.to = "ALICE";
      h.subject = "Re: sample";
      h.date = {91, 3, 15};
      h.hour = 14;
      h.minute = 30;
      const int32_t rec = PostMessage(base, text, h, -base.header.highest).ValueOr(0);
      benchmark::DoNotOptimize(rec);
      if (rec == 0) state.SkipWithError("the reply was not stored");
    }
    state.SetItemsProcessed(state.iterations());
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_PostReply)->Arg(1000)->Arg(200000)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
