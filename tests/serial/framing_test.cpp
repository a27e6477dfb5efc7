// Block checks, frames, headers and escaping, against known values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial/crc.h"
#include "platform/serial/xmodem.h"
#include "platform/serial/zmodem.h"

namespace telmor::serial {
namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Crc, KnownCheckValues) {
  auto nine = bytes("123456789");
  EXPECT_EQ(Crc16(nine), 0x31C3);       // CRC-16/XMODEM
  EXPECT_EQ(Crc32(nine), 0xCBF43926u);  // CRC-32 (IEEE)
  EXPECT_EQ(Checksum8(nine), static_cast<uint8_t>(0x1DD));
  EXPECT_EQ(Crc16({}), 0);
  EXPECT_EQ(Crc32({}), 0u);
  // Byte-at-a-time and whole-buffer agree.
  uint16_t c = 0;
  for (uint8_t b : nine) c = Crc16Update(c, b);
  EXPECT_EQ(c, 0x31C3);
}

TEST(XmodemFrame, LayoutOfCrcAndSumBlocks) {
  std::vector<uint8_t> data(128, 0x41);
  auto f = XmodemFrame(3, data.data(), data.size(), true);
  ASSERT_EQ(f.size(), 133u);
  EXPECT_EQ(f[0], kSoh);
  EXPECT_EQ(f[1], 3);
  EXPECT_EQ(f[2], 0xFC);
  uint16_t crc = Crc16(data);
  EXPECT_EQ(f[131], crc >> 8);
  EXPECT_EQ(f[132], crc & 0xFF);
  auto g = XmodemFrame(255, data.data(), data.size(), false);
  ASSERT_EQ(g.size(), 132u);
  EXPECT_EQ(g[2], 0x00);
  EXPECT_EQ(g[131], Checksum8(data));
  std::vector<uint8_t> big(1024, 7);
  EXPECT_EQ(XmodemFrame(1, big.data(), big.size(), true)[0], kStx);
}

TEST(YmodemHeader, NameAndSizeRoundTrip) {
  auto b = YmodemHeaderBlock("REPLY.REP", 1025, 0);
  ASSERT_EQ(b.size(), 128u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data())), "REPLY.REP");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + 10, 5), "1025 ");
  std::string name;
  uint64_t size = 0;
  bool has = false;
  ASSERT_TRUE(YmodemParseHeader(b, name, size, has));
  EXPECT_EQ(name, "REPLY.REP");
  EXPECT_TRUE(has);
  EXPECT_EQ(size, 1025u);
  // The closing block 0 holds no name.
  EXPECT_FALSE(YmodemParseHeader(YmodemHeaderBlock("", 0, 0), name, size, has));
  // A name with no size field.
  std::vector<uint8_t> bare(128, 0);
  bare[0] = 'A';
  ASSERT_TRUE(YmodemParseHeader(bare, name, size, has));
  EXPECT_FALSE(has);
  // A long name needs the 1K block.
  EXPECT_EQ(YmodemHeaderBlock(std::string(200, 'n'), 1, 0).size(), 1024u);
}

TEST(ZmodemHeader, HexHeaderAsLrzszWritesIt) {
  auto h = ZmodemHexHeader(ZHeader::At(ZRQINIT, 0));
  EXPECT_EQ(std::string(h.begin(), h.end()), std::string("**\x18" "B00000000000000\r\x8a\x11"));
  // ZACK and ZFIN go without the trailing XON.
  auto f = ZmodemHexHeader(ZHeader::At(ZFIN, 0));
  EXPECT_EQ(f.back(), 0x8A);
  // ZRINIT flags sit in ZF0, the last of the four bytes.
  auto r = ZmodemHexHeader(ZHeader::Flags(ZRINIT, CANFDX | CANOVIO | CANFC32));
  EXPECT_EQ(std::string(r.begin() + 4, r.begin() + 14), "0100000023");
}

TEST(ZmodemEscape, ExactlyTheBytesTheStandardNames) {
  for (int all = 0; all < 2; ++all) {
    for (int c = 0; c < 256; ++c) {
      ZEscaper esc(all != 0);
      std::vector<uint8_t> out;
      esc.Put(static_cast<uint8_t>(c), out);
      bool want = c == 0x18 || c == 0x10 || c == 0x11 || c == 0x13 || c == 0x90 || c == 0x91 || c == 0x93 ||
                  (all && (c & 0x60) == 0);
      ASSERT_EQ(out.size(), want ? 2u : 1u) << "byte " << c << " all " << all;
      if (want) {
        EXPECT_EQ(out[0], ZDLE);
        EXPECT_EQ(out[1], c ^ 0x40);
      }
    }
  }
  // CR goes escaped only after '@' (either parity).
  for (uint8_t before : {uint8_t{'@'}, uint8_t{0xC0}, uint8_t{'A'}}) {
    ZEscaper esc;
    std::vector<uint8_t> out;
    esc.Put(before, out);
    esc.Put(0x0D, out);
    EXPECT_EQ(out.size(), before == 'A' ? 2u : 3u);
  }
}

// Reading frames back through a memory line.
struct Reader {
  FakeClock clock;
  MemoryLine line;
  Port port{line, nullptr};
  TransferHooks hooks;
  Session s{port, ProtocolSettings{}, hooks, kProtoZmodem, false};
  ZReader r{s};
  Reader() { SetClockSource(&clock); }
  ~Reader() { SetClockSource(nullptr); }
};

TEST(ZmodemFrames, BinaryHeadersAndSubpacketsRoundTripAndCatchDamage) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  for (bool is32 : {false, true}) {
    for (uint8_t end : {ZCRCE, ZCRCG, ZCRCQ, ZCRCW}) {
      SCOPED_TRACE(std::string(is32 ? "crc32 " : "crc16 ") + static_cast<char>(end));
      ZEscaper esc;
      std::vector<uint8_t> wire;
      ZmodemBinHeader(ZHeader::At(ZDATA, 0x12345678), is32, esc, wire);
      ZmodemSubpacket(all.data(), all.size(), end, is32, esc, wire);
      {
        Reader rd;
        rd.line.Feed(std::vector<uint8_t>{'x', 'y'});  // noise before the header
        rd.line.Feed(wire);
        ZHeader h;
        ASSERT_EQ(rd.r.Header(1000, h), ZDATA);
        EXPECT_EQ(h.Position(), 0x12345678u);
        EXPECT_EQ(rd.r.UsesCrc32(), is32);
        std::vector<uint8_t> got;
        ASSERT_EQ(rd.r.Subpacket(got), end);
        EXPECT_EQ(got, all);
      }
      // One flipped bit in the data fails the CRC.
      {
        Reader rd;
        std::vector<uint8_t> bad = wire;
        bad[bad.size() - 40] ^= 0x04;
        rd.line.Feed(bad);
        ZHeader h;
        ASSERT_EQ(rd.r.Header(1000, h), ZDATA);
        std::vector<uint8_t> got;
        EXPECT_EQ(rd.r.Subpacket(got), kLineGarbled);
      }
    }
  }
  // A damaged header is refused; a hex header still reads.
  Reader rd;
  ZEscaper esc;
  std::vector<uint8_t> wire;
  ZmodemBinHeader(ZHeader::At(ZRPOS, 99), false, esc, wire);
  wire[4] ^= 1;
  rd.line.Feed(wire);
  auto hex = ZmodemHexHeader(ZHeader::At(ZRPOS, 99));
  rd.line.Feed(hex);
  ZHeader h;
  EXPECT_EQ(rd.r.Header(1000, h), kLineGarbled);
  EXPECT_EQ(rd.r.Header(1000, h), ZRPOS);
  EXPECT_EQ(h.Position(), 99u);
}

TEST(ZmodemFrames, SubpacketsReadAlikeWhateverTheLineHandsOverAtOnce) {
  // Every byte value, runs of bytes that go escaped, and plain runs.
  std::vector<uint8_t> data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<uint8_t>(i));
  for (int i = 0; i < 40; ++i) data.push_back(i % 2 ? ZDLE : 0x91);
  uint32_t x = 7;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<uint8_t>(x >> 23));
  }
  ZEscaper esc;
  std::vector<uint8_t> wire;
  ZmodemBinHeader(ZHeader::At(ZDATA, 0), true, esc, wire);
  size_t body = wire.size();
  ZmodemSubpacket(data.data(), data.size(), ZCRCG, true, esc, wire);
  ZmodemSubpacket(data.data(), 100, ZCRCE, true, esc, wire);
  // Stray XON/XOFF on the line, one right after a ZDLE, are not data.
  for (size_t at = body + 500; at < wire.size() - 600; at += 977) wire.insert(wire.begin() + static_cast<std::ptrdiff_t>(at), 0x13);
  for (size_t i = body; i < wire.size(); ++i) {
    if (wire[i] == ZDLE) {
      wire.insert(wire.begin() + static_cast<std::ptrdiff_t>(i + 1), 0x11);
      break;
    }
  }
  for (size_t chunk : {1u, 2u, 3u, 7u, 8u, 9u, 16u, 17u, 1000u, 65536u}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    // Escapes and subpacket ends fall across the reader's buffer boundaries.
    Reader rd;
    rd.line.SetReadChunk(chunk);
    rd.line.Feed(wire);
    ZHeader h;
    ASSERT_EQ(rd.r.Header(1000, h), ZDATA);
    std::vector<uint8_t> got;
    ASSERT_EQ(rd.r.Subpacket(got), ZCRCG);
    EXPECT_EQ(got, data);
    ASSERT_EQ(rd.r.Subpacket(got), ZCRCE);
    EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + 100));
  }
}

TEST(ZmodemFrames, ASubpacketLongerThanTheLimitIsDamage) {
  // Plain bytes and escaped ones: the limit holds on both paths.
  for (uint8_t fill : {uint8_t{'a'}, uint8_t{ZDLE}}) {
    for (size_t n : {ZReader::kMaxSubpacket, ZReader::kMaxSubpacket + 1}) {
      SCOPED_TRACE(std::to_string(n) + (fill == ZDLE ? " escaped" : " plain"));
      std::vector<uint8_t> data(n, fill);
      ZEscaper esc;
      std::vector<uint8_t> wire;
      ZmodemBinHeader(ZHeader::At(ZDATA, 0), true, esc, wire);
      ZmodemSubpacket(data.data(), data.size(), ZCRCW, true, esc, wire);
      Reader rd;
      rd.line.Feed(wire);
      ZHeader h;
      ASSERT_EQ(rd.r.Header(1000, h), ZDATA);
      std::vector<uint8_t> got;
      int e = rd.r.Subpacket(got);
      if (n == ZReader::kMaxSubpacket) {
        EXPECT_EQ(e, ZCRCW);
        EXPECT_EQ(got, data);
      } else {
        EXPECT_EQ(e, kLineGarbled);
      }
    }
  }
}

TEST(ZmodemFrames, FiveCansCancelAndSilenceTimesOut) {
  Reader rd;
  rd.line.Feed(std::string("\x18\x18\x18\x18\x18\x18\x18\x18"));
  ZHeader h;
  EXPECT_EQ(rd.r.Header(1000, h), kLineCancelled);
  Reader quiet;
  EXPECT_EQ(quiet.r.Header(1000, h), kLineTimedOut);
  EXPECT_GE(quiet.clock.MonotonicMs(), 1000);
}

}  // namespace
}  // namespace telmor::serial

namespace telmor::serial {
namespace {

// Endless pads or flow control bytes do not hold a reader for ever: past a
// bound they are damage, even when a good header would follow.
TEST(ZmodemFrames, FloodsOfPadsOrFlowControlEndAsDamage) {
  {
    Reader rd;
    rd.line.Feed(std::string(2u * 1024 * 1024 + 16, '*'));
    rd.line.Feed(ZmodemHexHeader(ZHeader::At(ZRPOS, 7)));
    ZHeader h;
    EXPECT_EQ(rd.r.Header(1000, h), kLineGarbled);
  }
  {
    Reader rd;
    ZEscaper esc;
    std::vector<uint8_t> wire;
    ZmodemBinHeader(ZHeader::At(ZDATA, 5), true, esc, wire);
    wire.insert(wire.begin() + 4, 5000, 0x11);  // inside the header's bytes
    rd.line.Feed(wire);
    ZHeader h;
    EXPECT_EQ(rd.r.Header(1000, h), kLineGarbled);
  }
  {
    // A few of them are noise and are skipped.
    Reader rd;
    ZEscaper esc;
    std::vector<uint8_t> wire;
    ZmodemBinHeader(ZHeader::At(ZDATA, 5), true, esc, wire);
    wire.insert(wire.begin() + 4, 3, 0x13);
    rd.line.Feed(std::string(40, '*'));
    rd.line.Feed(wire);
    ZHeader h;
    EXPECT_EQ(rd.r.Header(1000, h), ZDATA);
    EXPECT_EQ(h.Position(), 5u);
  }
}

}  // namespace
}  // namespace telmor::serial
