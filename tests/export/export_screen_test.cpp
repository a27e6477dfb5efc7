// The scan's progress on the caller's screen: the spinner at most about 8
// steps a second on the caller's line and on a local console, and the
// count line in the same place either way.
#include "export/export_screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/system_config.h"
#include "platform/console.h"
#include "support/fake_channel.h"

namespace telmor {
namespace {

constexpr int kMessages = 800;            // a packet at the 9600 bit/s limit
constexpr int kStepsPerMessage = 4;       // fetched, taken, written, done
constexpr int64_t kLineBytesPerSecond = 960;  // 9600 bit/s
constexpr size_t kUnpacedBytes = kMessages * kStepsPerMessage * 2;

struct ScanRun {
  size_t spinner_bytes = 0;
  int64_t elapsed_ms = 0;
  std::string count_row;
};

// One area of 800 messages as the export shows it, with `work_us` of the
// export's own work per message; every byte written takes its time on a
// 9600 bit/s line.
ScanRun scan_area(bool remote, int64_t work_us) {
  test::FakeConsole fake(false, remote);
  SystemConfig config;
  FakeClock& clock = fake.Clock();
  int64_t line_us = 0;  // line time owed but not yet on the clock
  size_t seen = 0;
  auto spend = [&](int64_t us) {
    line_us += us;
    clock.Advance(line_us / 1000);
    line_us %= 1000;
  };
  auto line_time = [&] {
    const size_t n = fake.Written().size() - seen;
    seen = fake.Written().size();
    spend(static_cast<int64_t>(n) * 1000000 / kLineBytesPerSecond);
  };
  ShowScanning(config, "GENERAL", 15);
  line_time();
  const size_t before = fake.Written().size();
  const int64_t start = clock.MonotonicMs();
  for (int m = 0; m < kMessages; ++m) {
    for (char ch : {'|', '/', '-', '\\'}) {
      ShowSpinner(ch);
      line_time();
      spend(work_us / kStepsPerMessage);
    }
  }
  ScanRun r;
  r.spinner_bytes = fake.Written().size() - before;
  r.elapsed_ms = clock.MonotonicMs() - start;
  ShowAreaCount(config, kMessages, " Message(s) Exported");
  r.count_row = CurrentConsole().Screen().RowText(0);
  return r;
}

TEST(ExportScreen, SpinnerMovesAtMostEightTimesASecondOnEveryConsole) {
  const struct {
    const char* what;
    bool remote;
    int64_t work_us;  // per message
  } cases[] = {{"fast export", true, 200},
               {"export of 1 ms a message", true, 1000},
               {"slow export", true, 20000},
               {"fast export, local console", false, 200},
               {"slow export, local console", false, 20000}};
  const std::string row = "Scanning GENERAL        800 Message(s) Exported";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScanRun r = scan_area(c.remote, c.work_us);
    EXPECT_LE(r.spinner_bytes * 10, kUnpacedBytes);
    EXPECT_EQ(r.spinner_bytes % 2, 0u);  // whole steps: a backspace and a character
    const int64_t steps = static_cast<int64_t>(r.spinner_bytes / 2);
    EXPECT_GE(steps, 1);                       // the first step is always shown
    EXPECT_LE(steps, r.elapsed_ms / 125 + 1);  // no more than 8 a second
    EXPECT_GE(steps, r.elapsed_ms / 250);      // and it still moves
    EXPECT_EQ(r.count_row.substr(0, row.size()), row);
  }
}

// A scan that slows down part way (a fast area's pace, then a base on a
// slow disk) still moves the spinner within a few of its slow steps.
TEST(ExportScreen, SpinnerKeepsMovingWhenTheScanSlowsDown) {
  test::FakeConsole fake(false, true);
  FakeClock& clock = fake.Clock();
  Console& c = CurrentConsole();
  c.RestartSteps();
  for (int i = 0; i < 100000; ++i) {
    c.StepDue(125);
    if (i % 1000 == 0) clock.Advance(1);  // a thousand steps a millisecond
  }
  int shown = 0;
  for (int i = 0; i < 200; ++i) {  // then a step every 50 ms
    clock.Advance(50);
    if (c.StepDue(125)) ++shown;
  }
  // One read of the clock at most 32 steps late, then every 125 ms.
  EXPECT_GE(shown, (200 - 32) * 50 / 150);
}

// A count line ends the pacing of its area: the next area's first step is
// shown at once, so its count backs over a spinner, not over its name.
TEST(ExportScreen, EveryAreaShowsItsFirstStep) {
  test::FakeConsole fake(false, true);
  SystemConfig config;
  for (const char* area : {"ONE", "TWO", "THREE"}) {
    SCOPED_TRACE(area);
    ShowScanning(config, area, 15);
    fake.ClearWritten();
    ShowSpinner('|');
    ShowSpinner('/');  // the same moment: paced away
    EXPECT_EQ(fake.Written(), "\b|");
    ShowAreaCount(config, 1, " Message(s) Exported");
  }
  EXPECT_EQ(CurrentConsole().Screen().RowText(2).substr(0, 32), "Scanning THREE            1 Mess");
}

}  // namespace
}  // namespace telmor
