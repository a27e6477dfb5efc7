/*
 * Builds the sample BBS's two long texts as vectors of lines, one entry per line and without line
 * ends. Each function starts from a fixed heading, runs loops over small constant tables and
 * formats rows through the shared local helper. Nothing depends on a clock, a file or a random
 * source, so every call returns the same lines. The two functions share no state and can be called
 * in any order.
 */
#include "demo_texts.h"

#include <cstdio>

namespace telmor::sysop::demo {
namespace {

// The values go straight to snprintf, so their types must match the conversions in the pattern,
// and a std::string has to be passed as c_str(). A result longer than 159 characters is cut to fit
// the buffer.
std::string format(const char* pattern, auto... values) {
  char buf[160];
  std::snprintf(buf, sizeof buf, pattern, values...);
  return buf;
}

}  // namespace

// The length follows from the tables: 30 lines of heading, commands and section titles, four lines
// for each of 100 registers and one closing line make 431. Adding a command lengthens the text by
// one line; describing another register leaves the length as it is.
std::vector<std::string> ModemReference() {
  std::vector<std::string> t = {
      "Here is the modem reference I promised at the last meeting. It covers the",
      "commands most Hayes-compatible modems understand and every S-register",
      "from S0 to S99. Your manual wins where it says otherwise.",
      "",
      "COMMANDS",
      "--------",
  };
  const char* commands[][2] = {
      {"AT", "attention: starts every command line"},
      {"ATA", "answer an incoming call now"},
      {"ATDT", "dial with tones, e.g. ATDT5550100"},
      {"ATDP", "dial with pulses"},
      {"ATE0/E1", "command echo off/on"},
      {"ATH0", "hang up"},
      {"ATL0-L3", "speaker volume from low to high"},
      {"ATM0-M2", "speaker off, on until carrier, always on"},
      {"ATO", "return on line after the escape sequence"},
      {"ATQ0/Q1", "result codes shown/suppressed"},
      {"ATV0/V1", "result codes as digits/words"},
      {"ATX0-X4", "which result codes are reported"},
      {"ATZ", "reset to the stored profile"},
      {"AT&C1", "carrier detect follows the real carrier"},
      {"AT&D2", "drop DTR: hang up and return to command mode"},
      {"AT&F", "load the factory settings"},
      {"AT&K3", "hardware (RTS/CTS) flow control"},
      {"AT&W", "store the active profile"},
      {"+++", "escape to command mode (wait a second before and after)"},
  };
  // The command is padded to nine columns so that the explanations line up; a longer one would
  // push its own explanation to the right.
  for (const auto& c : commands) t.push_back(format("  %-9s %s", c[0], c[1]));
  t.push_back("");
  t.push_back("A good start for a BBS node: AT&F&C1&D2&K3S0=1&W");
  t.push_back("");
  t.push_back("S-REGISTERS");
  t.push_back("-----------");

  struct Register {
    int number;
    const char* meaning;
    int low, high, standard;
  };
  // Registers without an entry here come out as reserved, so the table may have gaps and needs no
  // particular order.
  const Register known[] = {
      {0, "rings before the modem answers (0: never)", 0, 255, 0},
      {1, "rings counted so far", 0, 255, 0},
      {2, "escape character", 0, 255, 43},
      {3, "carriage return character", 0, 127, 13},
      {4, "line feed character", 0, 127, 10},
      {5, "backspace character", 0, 32, 8},
      {6, "seconds to wait for a dial tone", 2, 255, 2},
      {7, "seconds to wait for the carrier", 1, 255, 50},
      {8, "seconds of pause for a comma in the dial string", 0, 255, 2},
      {9, "tenths of a second of carrier before it counts", 1, 255, 6},
      {10, "tenths of a second without carrier before hang-up", 1, 255, 14},
      {11, "milliseconds per touch tone", 50, 255, 95},
      {12, "guard time around the escape sequence, fiftieths", 0, 255, 50},
  };
  // Both branches push two lines, and the storage note and a blank line follow, which keeps every
  // register at four lines.
  for (int n = 0; n < 100; ++n) {
    const Register* r = nullptr;
    for (const Register& k : known) {
      if (k.number == n) r = &k;
    }
    if (r != nullptr) {
      // "S%-3d " fills five columns for one and two digit numbers alike, so the meaning starts
      // where the continuation lines, indented by five spaces, start.
      t.push_back(format("S%-3d %s", n, r->meaning));
      t.push_back(format("     range %d to %d, the factory setting is %d", r->low, r->high,
                         r->standard));
    } else {
      t.push_back(format("S%-3d reserved by the manufacturer", n));
      t.push_back("     leave it at the factory setting unless the manual says otherwise");
    }
    // The note is filler chosen by the number alone: S0, S3 and S6 are marked as stored, S1 and S2
    // are not.
    t.push_back(n % 3 == 0 ? "     (stored with AT&W)" : "     (not stored)");
    t.push_back("");
  }
  t.push_back("That is the lot. Corrections are welcome in this subboard.");
  return t;
}

// Pairs each of 15 first words with each of 20 second words, which gives 300 rows; a word added to
// either table changes the total by the length of the other.
std::vector<std::string> RegionalBbsList() {
  std::vector<std::string> t = {
      "Every board I know of within a local call, with its number, its software",
      "and the fastest speed it answers at. Boards that did not answer for a month",
      "are left out. Send me the ones I have missed.",
      "",
      "  #   Board                      Number          Speed  Software",
      "---   ------------------------   --------------  -----  ----------",
  };
  const char* first[] = {"Blue", "Iron", "Silver", "Night", "Paper", "Harbor", "Quiet", "Red",
                         "Copper", "Lake", "North", "Cedar", "Stone", "Amber", "Falcon"};
  const char* second[] = {"Moon", "Gate", "Tower", "Owl", "Bridge", "Garden", "Hill", "Lantern",
                          "Castle", "Forge", "Station", "Harbor", "Meadow", "Signal", "Wire",
                          "Attic", "Cellar", "Dragon", "Rocket", "Canyon"};
  const char* software[] = {"Searchlight", "Wildcat!", "PCBoard", "RemoteAccess", "Maximus",
                            "Telegard"};
  const int speeds[] = {2400, 9600, 14400, 2400, 9600};
  int n = 0;
  for (const char* a : first) {
    for (const char* b : second) {
      ++n;
      const std::string name = std::string(a) + " " + b + " BBS";
      // Everything but the name is derived from n, which starts at 1. The first row gets 1000 + 37
      // = 1037, speed 9600 and the second software name; row 244 wraps, 9028 % 9000 = 28, and gets
      // 1028. The result stays within 1000 to 9999, and since 37 and 9000 share no factor no
      // number repeats within the list. The column widths match the dashes of the heading.
      t.push_back(format("%3d   %-24s   (555) 555-%04d  %5d  %s", n, name.c_str(),
                         1000 + (n * 37) % 9000, speeds[n % 5], software[n % 6]));
    }
  }
  t.push_back("");
  t.push_back(format("%d boards in all.", n));
  return t;
}

}  // namespace telmor::sysop::demo
