// Writes the seed corpora of the fuzz targets built from the formats: every
// seed is made here through the same writers the tests use, so none is an
// opaque file. Run as `make_seeds DIR`; each target's seeds go to
// DIR/<target>/. The output is the same on every run.
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/line_packing.h"
#include "host/system_config.h"
#include "platform/clock.h"
#include "platform/serial/crc.h"
#include "platform/serial/xmodem.h"
#include "platform/serial/zmodem.h"
#include "support/config_fixture.h"
#include "support/scratch.h"
#include "writers/base_writers.h"
#include "writers/host_writers.h"

namespace {

using namespace telmor;
using telmor::fuzz::JoinFiles;
using telmor::fuzz::Scratch;
using telmor::test::ReadFile;

// Set once in main before the first seed; seed() puts each target's directory under it.
std::string g_out;

// Creates only the last directory level, so g_out must exist by then. The mkdir result is ignored
// because a second run finds the directory there; if it could not be made, WriteFile aborts.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const std::string dir = g_out + "/" + target;
  mkdir(dir.c_str(), 0755);
  telmor::fuzz::WriteFile(dir + "/" + name, bytes);
}

std::string bytes_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

void pack_line_seeds() {
  seed("pack_line", "the_three_times", "the the the");
  // 202 characters, within the 255 a stored line may have, so the target takes the run uncut.
  seed("pack_line", "long_run", std::string(200, '=') + " b");
  seed("pack_line", "sentence", "Re: and then you will find that the thing is in order");
  seed("pack_line", "codes_and_high", std::string("\x07 tab\x80\xB0\xB1 and  "));
  // A first byte of 4 lies in 2..6, which the target treats as flags, so it skips the exact
  // PackLine check and runs only the StoredLine ones.
  seed("pack_line", "flags_first", std::string("\x04the end", 8));
}

// A base's three files and the steering bytes, as one input.
std::string base_input(const std::string& stem, const std::string& steer) {
  // The order must match the target's SplitInput: header, text, members, then steering.
  return JoinFiles({ReadFile(stem + ".HDR"), ReadFile(stem + ".MSG"), ReadFile(stem + ".MBR"), steer});
}

// Mirrors Steer in the target: each key is four bytes, low byte first (1025 gives 01 04 00 00),
// then the mode, then the text. The target reads four pairs of key and hint, so pass exactly eight
// values; with fewer, the mode and text would be read as keys.
std::string steer_bytes(std::vector<int32_t> keys, uint8_t mode, const std::string& text) {
  std::string s;
  for (int32_t k : keys)
    for (int i = 0; i < 4; ++i) s += static_cast<char>((static_cast<uint32_t>(k) >> (8 * i)) & 0xFF);
  s += static_cast<char>(mode);
  return s + text;
}

void message_base_seeds() {
  Scratch dir;
  {
    BaseWriter w;
    w.Create(dir / "EMPTY");
    w.Close();
    seed("message_base", "empty", base_input(dir / "EMPTY", steer_bytes({1, 0, 1, 0, 0, 0, 0, 0}, 1, "first")));
  }
  {
    BaseHeader h;
    h.title = "General";
    // As many as the messages added below.
    h.max_messages = 3;
    h.purge = 1;
    h.pack = 1;
    BaseWriter w;
    w.Create(dir / "GENERAL", h);
    w.AddMember("SYSOP", 1);
    w.AddMember("FIRST CALLER", 0);
    MessageSpec m;
    m.text = StoredText({"Hello all.", "", "the other one"});
    w.AddMessage(m);
    m.to = "SYSOP";
    m.subject = "Mail";
    m.text = StoredText({PackLine("and the thing you wrote"), std::string(240, 'x'), "end"});
    w.AddMessage(m);
    // m is reused, so fields not set again carry over: this message keeps the subject "Mail".
    m.to = "FIRST CALLER";
    m.number = 1025;  // the same index slot as message 1
    m.text = StoredText({"after a gap"});
    w.AddMessage(m);
    w.Close();
    // Mode 0 has bit 1 clear, so the target stops after the walks and lookups. The pairs look up 1
    // and 2 by number, 1025 and -5 by identity.
    seed("message_base", "three_messages",
         base_input(dir / "GENERAL", steer_bytes({1, 0, 1025, 3, 2, 0, -5, 0}, 0, "")));
    // Mode 11 posts to SYSOP (2) without a reference and then deletes the lowest message (8
    // without 16).
    seed("message_base", "three_messages_post",
         base_input(dir / "GENERAL",
                    steer_bytes({2, 2, 0, 0, 0, 0, 0, 0}, 1 | 2 | 8, "a reply\nthe the the\n\nend")));
    // Mode 93 posts to ALL, with reference -(93 >> 3) = -11, and then deletes the message just
    // posted (16).
    seed("message_base", "three_messages_delete",
         base_input(dir / "GENERAL", steer_bytes({0, 0, 0, 0, 0, 0, 0, 0}, 1 | 4 | 8 | 16 | (2 << 5), "x")));
  }
}

void tree_index_seeds() {
  Scratch dir;
  std::vector<Bytes> records;
  for (const char* n : {"MIDDLE", "ALPHA", "ZULU", "BRAVO", "YANKEE"})
    records.push_back(NameKeyRecord(128, n));
  WriteTreeFile(dir / "T128", 128, records);
  // The target looks up and adds the first name, then removes the second: here an absent one and a
  // present one.
  seed("tree_index", "members", JoinFiles({ReadFile(dir / "T128"), "CHARLIE\nBRAVO"}));
  // ALPHA is already in the tree, so the add must change nothing.
  seed("tree_index", "members_remove_root", JoinFiles({ReadFile(dir / "T128"), "ALPHA\nMIDDLE"}));
  WriteTreeFile(dir / "EMPTY", 128, {});
  // Adds a name to an empty tree and removes it again, which must leave the tree empty.
  seed("tree_index", "empty", JoinFiles({ReadFile(dir / "EMPTY"), "FIRST\nFIRST"}));
  WriteSubboardFile(dir / "SUBBOARD.SL2", {{"GENERAL", "MSGS\\", "General talk"},
                                            {"MAIL", "MSGS\\", "Private mail"},
                                            {"BULLETIN", "MSGS\\", "News"}});
  seed("tree_index", "subboards", JoinFiles({ReadFile(dir / "SUBBOARD.SL2"), "GEN\nMAIL"}));
  WriteUserFile(dir / "USER.SL2", {{"SYSOP", 255, 255, 0}, {"FIRST CALLER", 20, 20, 0}});
  seed("tree_index", "users", JoinFiles({ReadFile(dir / "USER.SL2"), "FIRST CALLER\nSYSOP"}));
}

void system_files_seeds() {
  Scratch dir;
  test::ConfigFixture c;
  c.nodes = 2;
  const Bytes config = c.Record();
  // Node count plus one records, the least the target accepts after loading, so this table needs
  // no extending.
  const std::string nodes(3 * kNodeRecordSize, '\0');
  // Texts lie after the 2048-byte length table in number order: string 1 at 2048, 30 at 2053, 124
  // at 2060 and 2048 at 2073, ending at 2077. Cutting three bytes therefore spoils only string
  // 2048.
  WriteStringsFile(dir / "STRINGS.SYS", {{30, "Choose:"}, {124, "Hanging up in"}, {2048, "last"}, {1, "first"}});
  const std::string strings = ReadFile(dir / "STRINGS.SYS");
  seed("system_files", "two_nodes", JoinFiles({bytes_of(config), nodes, strings, "\x1e\x00\x7c\x00"}));
  // Neither number fits in one byte. The empty node table makes loading extend it to 301 records.
  c.nodes = 300;
  c.node = 280;
  seed("system_files", "node_above_255", JoinFiles({bytes_of(c.Record()), "", strings, ""}));
  // A strings file whose length table promises more than it holds.
  seed("system_files", "short_strings",
       JoinFiles({bytes_of(config), nodes, strings.substr(0, strings.size() - 3), "\x00\x08"}));
}

// Frames the data as a sender would. The last block is filled up with 0x1A, and the block number
// wraps from 255 to 0. Two EOT bytes follow, since a receiver may refuse the first and wait for
// another.
std::string xmodem_stream(const std::string& data, bool one_k) {
  std::string s;
  const size_t block = one_k ? 1024 : 128;
  uint8_t number = 1;
  for (size_t at = 0; at < data.size(); at += block, ++number) {
    std::string chunk = data.substr(at, block);
    chunk.resize(block, '\x1a');
    s += bytes_of(serial::XmodemFrame(number, reinterpret_cast<const uint8_t*>(chunk.data()),
                                       chunk.size(), true));
  }
  return s + "\x04\x04";
}

void receiver_seeds() {
  // 327 bytes: three 128-byte blocks, the last with 71 bytes of data and 57 of padding, or a
  // single 1024-byte block.
  const std::string reply = "BBSID.MSG holds the replies" + std::string(300, '.');
  seed("xmodem_receive", "two_blocks", xmodem_stream(reply, false));
  // One more byte flips the parity of the size, by which ReceiveOne chooses between a lost carrier
  // and a silent line.
  seed("xmodem_receive", "cut", xmodem_stream(reply, false) + "!");
  {
    std::string sum = bytes_of(serial::XmodemFrame(1, reinterpret_cast<const uint8_t*>(reply.data()), 128, false));
    seed("xmodem_receive", "checksum", sum + "\x04");
  }
  {
    // A YMODEM batch opens with a block giving name and size, and a block with an empty name ends
    // it.
    const auto head = serial::YmodemHeaderBlock("DEMO.REP", reply.size(), 0);
    const auto end = serial::YmodemHeaderBlock("", 0, 0);
    seed("ymodem_receive", "one_file", bytes_of(head) + xmodem_stream(reply, true) + bytes_of(end));
    // The name climbs out of the receiving directory; ReceiveOne checks that every path reported
    // stays inside it.
    const auto hostile = serial::YmodemHeaderBlock("../../etc/DEMO.REP", 5, 0);
    seed("ymodem_receive", "hostile_name",
         bytes_of(hostile) + xmodem_stream("hello", true) + bytes_of(end) + "!");
  }
  {
    using namespace serial;
    std::vector<uint8_t> out = ZmodemHexHeader(ZHeader::At(ZRQINIT, 0));
    ZEscaper esc;
    for (bool crc32 : {false, true}) {
      std::vector<uint8_t> s = out;
      ZmodemBinHeader(ZHeader::Flags(ZFILE, ZCBIN), crc32, esc, s);
      // Name, zero byte, then size, time and octal mode, and a closing zero byte. The zeros are
      // added as characters because one inside a literal would end the string there.
      const std::string info = std::string("DEMO.REP") + '\0' + std::to_string(reply.size()) + " 0 100644" + '\0';
      ZmodemSubpacket(reinterpret_cast<const uint8_t*>(info.data()), info.size(), ZCRCW, crc32, esc, s);
      ZmodemBinHeader(ZHeader::At(ZDATA, 0), crc32, esc, s);
      // ZCRCG says more data follows in this frame; ZCRCE below closes it, so that a header can
      // come next. The pieces are 200 and 127 bytes.
      ZmodemSubpacket(reinterpret_cast<const uint8_t*>(reply.data()), 200, ZCRCG, crc32, esc, s);
      ZmodemSubpacket(reinterpret_cast<const uint8_t*>(reply.data()) + 200, reply.size() - 200, ZCRCE,
                       crc32, esc, s);
      // The offset must equal the bytes sent, 327, or the receiver would not take this as the end
      // of the file.
      const auto eof = ZmodemHexHeader(ZHeader::At(ZEOF, static_cast<uint32_t>(reply.size())));
      s.insert(s.end(), eof.begin(), eof.end());
      const auto fin = ZmodemHexHeader(ZHeader::At(ZFIN, 0));
      s.insert(s.end(), fin.begin(), fin.end());
      // The sender's closing "OO" after ZFIN.
      s.push_back('O');
      s.push_back('O');
      seed("zmodem_receive", crc32 ? "one_file_crc32" : "one_file_crc16", bytes_of(s));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  g_out = argv[1];
  FakeClock clock;  // member records carry the day they were made
  // Must come before the seeds are made; with the real clock, member records would differ from day
  // to day.
  SetClockSource(&clock);
  mkdir(g_out.c_str(), 0755);
  pack_line_seeds();
  message_base_seeds();
  tree_index_seeds();
  system_files_seeds();
  receiver_seeds();
  return 0;
}
