// Export throughput and how it grows with the base.
//
//   BM_ExportQwk100k   100,000 new messages of about 1.5 KB: messages/s, and
//                      ratio_to_bulk_read, the export's time over reading
//                      the same .HDR and .MSG files from start to end in
//                      64 KB pieces (target <= 10), median of the paired
//                      iterations with their least and greatest;
//                      ratio_to_read, the same over reading every record
//                      one at a time through the shared-file layer;
//                      read_and_write_to_bulk_read, the bulk read plus
//                      writing a new file of MESSAGES.DAT's size in 1 MiB
//                      pieces, over the bulk read: what the files alone
//                      cost, the floor under any export.
//   BM_ExportQwk1kOf   1,000 new messages at the end of a base of 10,000 and
//                      of 1,000,000; growth is the second's time over the
//                      first's (target <= 1.5: the cost follows the new
//                      messages, not the base).
//   peak_rss_mib       the process's peak resident memory (target < 16 MiB).
//
// The bases are written straight from the formats in one sequential pass
// (headers in both index chains and posting order; text blocks), so even
// the base of a million messages takes a second or two to make.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "export/qwk_export.h"
#include "host/area_list.h"
#include "host/members.h"
#include "host/message_base.h"
#include "host/system_config.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "writers/base_writers.h"
#include "writers/host_writers.h"

namespace telmor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCaller = "BENCH CALLER";

class NullChannel : public ConsoleChannel {
 public:
  void Write(const uint8_t*, size_t) override {}
  int Read(uint8_t*, size_t, int) override { return 0; }
};

// Sequential writer with a large buffer.
class Sink {
 public:
  explicit Sink(const std::string& path) { f_.Open(path, OpenMode::kCreate); }
  ~Sink() { flush(); }
  void put(const Bytes& b) { put(b.data(), b.size()); }
  void put(const void* p, size_t n) {
    buf_.insert(buf_.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    if (buf_.size() >= (1u << 20)) flush();
  }
  void flush() {
    if (!buf_.empty()) f_.WriteAt(at_, buf_.data(), buf_.size());
    at_ += static_cast<int64_t>(buf_.size());
    buf_.clear();
  }
  void write_at(int64_t off, const Bytes& b) {
    flush();
    f_.WriteAt(off, b.data(), b.size());
  }

 private:
  DosFile f_;
  Bytes buf_;
  int64_t at_ = 0;
};

Bytes shared_header(uint16_t record_size, int32_t data_start) {
  Bytes h(kSharedHeaderSize, 0);
  PutU16(h, 2, record_size);
  PutI32(h, 4, data_start);
  return h;
}

// One text of about 1.5 KB: 21 lines of 70 characters, in 250-byte pieces.
std::string sample_text(int32_t n) {
  std::string t;
  for (int l = 0; l < 21; ++l) {
    std::string line = "Message " + std::to_string(n) + " line " + std::to_string(l) + " ";
    line.resize(70, static_cast<char>('a' + l));
    t += line;
    t += '\r';
  }
  return t;
}

// A base of `total` messages numbered 1..total; the last `fresh` of them
// carry their own 1.5 KB text, the older ones share one short block. The
// caller is a member whose pointer stands just before the fresh ones.
// In the mail area every message is the caller's unread mail, on his
// mail chain from the first fresh one.
void write_base(const std::string& stem, int32_t total, int32_t fresh, bool mail = false) {
  const int32_t pointer = total - fresh;
  // Text file: block 1 is the shared short text, then the fresh texts.
  Sink msg(stem + ".MSG");
  msg.put(shared_header(kTextBlockSize, 12));
  std::vector<int32_t> first_block(static_cast<size_t>(fresh), 0);
  int32_t block = 1;
  {
    TextBlock b;
    b.use_count = 200;
    b.piece = "An old message.\r";
    msg.put(EncodeTextBlock(b));
  }
  for (int32_t i = 0; i < fresh; ++i) {
    const std::string t = sample_text(pointer + 1 + i);
    first_block[static_cast<size_t>(i)] = block + 1;
    for (size_t at = 0; at < t.size(); at += kMaxPieceLength) {
      TextBlock b;
      b.piece = t.substr(at, kMaxPieceLength);
      ++block;
      b.next = at + kMaxPieceLength < t.size() ? block + 1 : 0;
      msg.put(EncodeTextBlock(b));
    }
  }
  msg.flush();

  // Header file: message n in record n, chained to n - 1024 in both
  // indexes (descending keys), in posting order to n + 1.
  Sink hdr(stem + ".HDR");
  BaseHeader base;
  base.message_count = total;
  base.last_number = total;
  base.lowest = 1;
  base.highest = total;
  Bytes index(4096, 0);
  for (int32_t n = std::max(1, total - kIndexSlots + 1); n <= total; ++n)
    PutI32(index, static_cast<size_t>(4 * IndexSlot(n)), n);
  hdr.put(shared_header(kMessageHeaderSize, kHeaderDataStart));
  hdr.put(EncodeBaseHeader(base));
  hdr.put(index);
  hdr.put(index);
  MessageHeader h;
  h.from = "SOMEONE";
  h.to = mail ? kCaller : "ALL";
  h.from_user = 9;
  h.date = {91, 1, 6};
  for (int32_t n = 1; n <= total; ++n) {
    h.number = n;
    h.id = n;
    h.number_chain_next = n > kIndexSlots ? n - kIndexSlots : 0;
    h.identity_chain_next = h.number_chain_next;
    h.first_block = n > pointer ? first_block[static_cast<size_t>(n - pointer - 1)] : 1;
    h.subject = "Subject of message " + std::to_string(n);
    h.prev_number = n - 1;
    h.next_number = n < total ? n + 1 : 0;
    h.next_hint = h.next_number;
    if (mail && n > pointer) {
      h.mail_prev = n > pointer + 1 ? n - 1 : 0;
      h.mail_next = h.next_number;
      h.mail_next_hint = h.next_hint;
    }
    hdr.put(EncodeMessageHeader(h));
  }
  hdr.flush();

  Bytes member = NameKeyRecord(kMemberRecordSize, kCaller);
  PutI32(member, member::kLastRead, pointer);
  if (mail) {
    PutI32(member, member::kFirstMail, pointer + 1);
    PutI32(member, member::kLastMail, total);
  }
  WriteTreeFile(stem + ".MBR", kMemberRecordSize, {member});
}

// A BBS in a temporary directory (drive B:) with one subboard GEN.
struct BenchBbs {
  std::string root;
  std::string work;
  std::vector<std::string> bases;
  SystemConfig sys;  // the data directory on drive B:
  // GEN with `fresh` new messages of `total`; MAIL, when `mail` is above 0,
  // with that many unread letters to the caller.
  BenchBbs(int32_t total, int32_t fresh, int32_t mail = 0) {
    char tmpl[] = "/tmp/telmor-bench-XXXXXX";
    root = mkdtemp(tmpl);
    fs::create_directories(root + "/DATA");
    fs::create_directories(root + "/MSGS");
    work = root + "/WORK";
    fs::create_directories(work);
    setenv("SLBBS_DRIVE_B", root.c_str(), 1);
    PutText(sys.record, cfg::kDataDir, cfg::kDirWidth, "B:\\DATA\\");
    PutText(sys.record, cfg::kSystemName, 57, "BENCH BBS");
    AreaSpec gen;
    gen.name = "GEN";
    gen.data_path = "B:\\MSGS\\";
    gen.title = "General";
    std::vector<AreaSpec> areas = {gen};
    write_base(root + "/MSGS/GEN", total, fresh);
    bases.push_back(root + "/MSGS/GEN");
    if (mail > 0) {
      AreaSpec m = gen;
      m.name = "MAIL";
      areas.push_back(m);
      write_base(root + "/MSGS/MAIL", mail, mail, true);
      bases.push_back(root + "/MSGS/MAIL");
    }
    WriteSubboardFile(root + "/DATA/SUBBOARD.SL2", areas);
    ::sync();  // the generator's write-back must not run during the timings
    static bool attached = false;
    if (!attached) {
      CurrentConsole().Attach(std::make_unique<NullChannel>());
      attached = true;
    }
  }
  ~BenchBbs() { fs::remove_all(root); }

  // The door makes a fresh work directory for every packet, so the export
  // never replaces an old packet's files: those of the last iteration go
  // before the clock starts.
  void empty_work() const {
    for (const auto& entry : fs::directory_iterator(work)) fs::remove(entry.path());
  }

  double export_seconds(uint16_t& exported) {
    empty_work();
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 0;
    if (chdir(work.c_str()) != 0) return 0;
    UserRecord caller;
    PutText(caller.raw, user::kName, user::kNameWidth, kCaller);
    PutI16(caller.raw, user::kMessageLevel, 10);
    ExportInputs in;
    in.bbs_id = "BENCH";
    in.door_name = "TELMOR";
    in.door_version = "1.00.bO";
    in.per_subboard_limit = 65535;
    in.packet_limit = 65535;
    int32_t mail_in_packet = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const bool exported_ok = ExportQwk(sys, in, caller, exported, mail_in_packet).Ok();
    const auto t1 = std::chrono::steady_clock::now();
    if (chdir(cwd) != 0 || !exported_ok) return 0;
    return std::chrono::duration<double>(t1 - t0).count();
  }

  // Reads every record of the .HDR and .MSG files from start to end, as
  // the host's shared files give them: one record at a time.
  double read_records_seconds() const {
    const auto t0 = std::chrono::steady_clock::now();
    size_t sum = 0;
    for (const std::string& stem : bases) {
      for (const char* ext : {".HDR", ".MSG"}) {
        SharedFile f;
        AssignShared(f, stem + ext, stem + ext);
        if (!OpenShared(f).ValueOr(false)) continue;
        Bytes buf(f.record_size, 0);
        const int32_t n = RecordCount(f).ValueOr(0);
        for (int32_t r = 1; r <= n; ++r) {
          if (!ReadRecord(f, r, buf.data()).Ok()) break;
          sum += buf[0];
        }
        CloseShared(f);
      }
    }
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  // Writes a new file of `bytes` bytes in the work directory in 1 MiB
  // pieces, as the export writes MESSAGES.DAT.
  double write_bulk_seconds(int64_t bytes) const {
    const std::string path = work + "/BULK.DAT";
    fs::remove(path);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> buf(1 << 20, ' ');
    {
      DosFile f;
      f.Open(path, OpenMode::kCreate);
      for (int64_t at = 0; at < bytes; at += static_cast<int64_t>(buf.size()))
        f.WriteAt(at, buf.data(), static_cast<size_t>(std::min<int64_t>(bytes - at, static_cast<int64_t>(buf.size()))));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  // Reads the same files from start to end in 64 KB pieces.
  double read_bulk_seconds() const {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> buf(1 << 16);
    size_t sum = 0;
    for (const std::string& stem : bases) for (const char* ext : {".HDR", ".MSG"}) {
      DosFile f;
      f.Open(stem + ext, OpenMode::kReadOnly);
      const int64_t size = f.Size();
      for (int64_t at = 0; at < size; at += static_cast<int64_t>(buf.size())) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(size - at, static_cast<int64_t>(buf.size())));
        f.ReadAt(at, buf.data(), n);
        sum += buf[0];
      }
    }
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Median, least and greatest of a list of figures.
struct Spread {
  double median = 0, least = 0, most = 0;
};
Spread spread_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  const size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

// A packet holds at most 65535 subboard messages (its limits are 16-bit),
// so the 100,000 are 50,000 new in GEN and 50,000 unread letters in MAIL.
// Every iteration times the export, the bulk read, the record-by-record
// read and the bulk write back to back, in an order that turns from one
// iteration to the next, so a busy spell of the machine falls on all of
// them alike; the ratios are taken within each iteration.
void BM_ExportQwk100k(benchmark::State& state) {
  BenchBbs bbs(50000, 50000, 50000);
  uint16_t exported = 0;
  bbs.export_seconds(exported);  // warm the page cache
  const int64_t packet_bytes = static_cast<int64_t>(fs::file_size(bbs.work + "/MESSAGES.DAT"));
  std::vector<double> to_bulk, to_records, write_floor;
  double total = 0;
  int turn = 0;
  for (auto _ : state) {
    double times[4] = {0, 0, 0, 0};  // export, bulk read, records, bulk write
    for (int k = 0; k < 4; ++k) {
      switch ((turn + k) % 4) {
        case 0: times[0] = bbs.export_seconds(exported); break;
        case 1: times[1] = bbs.read_bulk_seconds(); break;
        case 2: times[2] = bbs.read_records_seconds(); break;
        default: times[3] = bbs.write_bulk_seconds(packet_bytes); break;
      }
    }
    ++turn;
    state.SetIterationTime(times[0]);
    total += times[0];
    to_bulk.push_back(times[0] / times[1]);
    to_records.push_back(times[0] / times[2]);
    write_floor.push_back((times[1] + times[3]) / times[1]);
  }
  const double per = total / static_cast<double>(state.iterations());
  // The 16-bit count stops at 65535; the index files count every message.
  const double messages = static_cast<double>(fs::file_size(bbs.work + "/001.NDX") +
                                              fs::file_size(bbs.work + "/002.NDX")) / 5.0;
  const Spread bulk = spread_of(to_bulk), records = spread_of(to_records), floor = spread_of(write_floor);
  state.counters["exported"] = messages;
  state.counters["messages_per_s"] = messages / per;
  state.counters["ratio_to_bulk_read"] = bulk.median;
  state.counters["ratio_to_bulk_read_min"] = bulk.least;
  state.counters["ratio_to_bulk_read_max"] = bulk.most;
  state.counters["ratio_to_read"] = records.median;
  state.counters["read_and_write_to_bulk_read"] = floor.median;
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_ExportQwk100k)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_ExportQwk1kOf(benchmark::State& state) {
  static double time_of_10k = 0;
  BenchBbs bbs(static_cast<int32_t>(state.range(0)), 1000);
  uint16_t exported = 0;
  bbs.export_seconds(exported);
  double total = 0;
  for (auto _ : state) {
    const double s = bbs.export_seconds(exported);
    state.SetIterationTime(s);
    total += s;
  }
  const double per = total / static_cast<double>(state.iterations());
  if (state.range(0) == 10000) time_of_10k = per;
  state.counters["exported"] = exported;
  if (time_of_10k > 0) state.counters["growth_vs_10k"] = per / time_of_10k;
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_ExportQwk1kOf)->Arg(10000)->Arg(1000000)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace telmor

BENCHMARK_MAIN();
