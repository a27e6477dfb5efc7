// Posting replies.
//
// BM_PostReply: replies posted one after another into bases of 1,000 and
// of 200,000 messages, each stamped as a reader stamps the replies of a
// packet written over an evening: a minute or more apart, so that their
// identities are free (or nearly) at once. Posting finds the parent, the
// previous message and the addressee's last mail at the heads of their
// index chains, so the cost of a post must not grow with the base.
//
// BM_RepliesInOneMinute: 3,000 replies all stamped in the same minute (a
// packet written in one sitting by a fast reader or a script) into a base
// of 1,000 messages. The minute holds 128 identities; the replies beyond
// them take a run of identities below it. The counters give the cost per
// reply over replies 200 to 1,000 and over 1,000 to 3,000 (processor time
// of the posting thread, which the load of a shared machine disturbs less
// than wall time), and their ratio: flat means that a reply costs no more
// the more replies came before it in the same minute.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "host/area_list.h"
#include "host/message_base.h"
#include "host/posting.h"
#include "host/system_config.h"
#include "writers/base_writers.h"

namespace {

using namespace telmor;

// Processor time of this thread, in seconds.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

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

LineList reply_text() {
  LineList text;
  AppendLine(text, "> A message of the sample base");
  AppendLine(text, "");
  AppendLine(text, "And here is my reply to it, the whole of it.");
  return text;
}

// Reply `i` of a packet: BOB to ALICE, answering the latest message,
// stamped `minutes` minutes after 14:30 on 1 January 1991.
int32_t post_reply(MessageBase& base, const LineList& text, int64_t minutes) {
  MessageHeader h;
  h.from = "BOB";
  h.to = "ALICE";
  h.subject = "Re: sample";
  const int64_t at = 14 * 60 + 30 + minutes;
  const int64_t day = at / (24 * 60);  // months of 28 days are enough here
  h.date = {static_cast<uint8_t>(91 + day / (28 * 12)), static_cast<uint8_t>(1 + day / 28 % 12),
            static_cast<uint8_t>(1 + day % 28)};
  h.hour = static_cast<uint8_t>(at / 60 % 24);
  h.minute = static_cast<uint8_t>(at % 60);
  return PostMessage(base, text, h, -base.header.highest).ValueOr(0);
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
    const LineList text = reply_text();
    int64_t reply = 0;
    for (auto _ : state) {
      const int32_t rec = post_reply(base, text, reply++);
      benchmark::DoNotOptimize(rec);
      if (rec == 0) state.SkipWithError("the reply was not stored");
    }
    state.SetItemsProcessed(state.iterations());
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_PostReply)->Arg(1000)->Arg(200000)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_RepliesInOneMinute(benchmark::State& state) {
  constexpr int kReplies = 3000;
  double early = 0, late = 0;  // seconds over replies 200..1000 and 1000..3000
  int rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SystemConfig sys;
    const std::string dir = make_base(sys, 1000);
    AreaList list;
    if (!LoadSubboardList(list, sys).Ok()) {
      state.SkipWithError("the subboard list was not read");
      return;
    }
    state.ResumeTiming();
    {
      BaseScope scope(sys, list, "GEN", kAllBaseFiles);
      MessageBase& base = scope.Base();
      if (!scope.Opened()) {
        state.SkipWithError("the sample base did not open");
        return;
      }
      const LineList text = reply_text();
      double at200 = 0, at1000 = 0;
      for (int i = 0; i < kReplies; ++i) {
        if (i == 200) at200 = thread_seconds();
        if (i == 1000) at1000 = thread_seconds();
        if (post_reply(base, text, 0) == 0) {
          state.SkipWithError("a reply was not stored");
          break;
        }
      }
      const double end = thread_seconds();
      early += at1000 - at200;
      late += end - at1000;
      ++rounds;
    }
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  const double early_us = early / rounds / 800 * 1e6;
  const double late_us = late / rounds / 2000 * 1e6;
  state.counters["us_per_reply_200_1000"] = early_us;
  state.counters["us_per_reply_1000_3000"] = late_us;
  state.counters["late_to_early"] = late_us / early_us;
}

BENCHMARK(BM_RepliesInOneMinute)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
