/*
 * Plays scripted keystrokes to a menu on a fake console and checks the number it answers and, in
 * places, the bytes it drew. A FakeConsole has to be set up before the menu runs, because the menu
 * is handed colours but no console and still reads and writes through the fake. Answers count from
 * 1 in the order the items were added; 0 means nothing was chosen.
 */
#include "platform/pick_menu.h"

#include <gtest/gtest.h>

#include "support/fake_channel.h"

namespace telmor {
namespace {

using test::FakeConsole;

const std::string kRight = "\x1b[C";
const std::string kLeft = "\x1b[D";

const MenuColors kColors{7, 15, 1, 12, 3};

// A start of 0 leaves MenuSetChoice uncalled, so the menu keeps its own starting item.
uint16_t no_yes_quit(uint16_t start = 0) {
  PickMenu menu(kColors);
  menu.MenuInit(10, 5);
  menu.MenuAddItem("No");
  menu.MenuAddItem("Yes");
  menu.MenuAddItem("Quit");
  if (start != 0) menu.MenuSetChoice(start);
  uint16_t a = menu.MenuChoose();
  menu.MenuDone();
  return a;
}

class PickMenuTest : public ::testing::Test {};

// Letters of no item are passed over: in "xn" the n still gives 1, and in "x\r" Enter takes the
// first item.
TEST_F(PickMenuTest, HotKeysAnswerTheirItem) {
  struct Case {
    bool ansi;
    std::string keys;
    uint16_t answer;
  } cases[] = {
      {false, "y", 2}, {false, "Y", 2}, {false, "q", 3}, {false, "xn", 1},
      {true, "y", 2},  {true, "Q", 3},  {true, "x\r", 1},
  };
  for (const auto& c : cases) {
    FakeConsole con(c.ansi);
    con.Keys(c.keys);
    EXPECT_EQ(no_yes_quit(), c.answer) << c.keys << (c.ansi ? " ansi" : " plain");
  }
}

TEST_F(PickMenuTest, PlainCallersSeeLettersInParentheses) {
  FakeConsole con(false);
  con.Keys("y");
  EXPECT_EQ(no_yes_quit(), 2);
  // The backspace steps over the last comma and the space wipes it; the answer is echoed as a
  // capital though y was typed.
  EXPECT_EQ(con.Written(), " N)o, Y)es, Q)uit,\b Y");
}

TEST_F(PickMenuTest, ArrowsMoveTheBarRoundTheRing) {
  struct Case {
    std::string keys;
    uint16_t answer;
  } cases[] = {
      {kRight + kRight + kRight + "\r", 1},
      {kRight + "\r", 2},
      {kLeft + "\r", 3},
      {"  \r", 3},  // space moves on like the right arrow
      {"\x1bOC\r", 2},
  };
  for (const auto& c : cases) {
    FakeConsole con(true);
    con.Keys(c.keys);
    EXPECT_EQ(no_yes_quit(), c.answer);
  }
}

TEST_F(PickMenuTest, PlainCallersIgnoreArrowsAndEnterAnswersTheFirst) {
  FakeConsole con(false);
  con.Keys(kRight + kRight + "\r");
  EXPECT_EQ(no_yes_quit(), 1);
}

TEST_F(PickMenuTest, TheChoiceStartsOnTheItemSet) {
  struct Case {
    bool ansi;
    uint16_t start;
    std::string keys;
    uint16_t answer;
  } cases[] = {
      {true, 2, "\r", 2},          {true, 3, "\r", 3},  {true, 3, kRight + "\r", 1},
      {true, 2, kLeft + "\r", 1},  {true, 9, "\r", 1},  // no such item: the first
      {false, 3, "\r", 3},         {false, 2, "q", 3},
  };
  for (const auto& c : cases) {
    FakeConsole con(c.ansi);
    con.Keys(c.keys);
    EXPECT_EQ(no_yes_quit(c.start), c.answer) << c.start << (c.ansi ? " ansi" : " plain");
  }
  // The highlight is drawn on the item set, and a plain caller reads its name.
  {
    FakeConsole con(true);
    con.Keys("\r");
    EXPECT_EQ(no_yes_quit(2), 2);
    // The bar is 15 on 1 from kColors: 15 is bright 7, hence 1;37, and blue is 1 in the PC order
    // but 4 in ANSI, hence 44.
    EXPECT_NE(con.Written().find("\x1b[0;1;37;44m Yes "), std::string::npos) << con.Written();
    EXPECT_EQ(con.Written().find("\x1b[0;1;37;44m No "), std::string::npos) << con.Written();
  }
  {
    FakeConsole con(false);
    con.Keys("\r");
    EXPECT_EQ(no_yes_quit(3), 3);
    EXPECT_EQ(con.Written(), " N)o, Y)es, Q)uit,\b (Enter: Quit) ");
  }
}

TEST_F(PickMenuTest, TheHighlightedItemsHotKeyAnswersWithoutRedrawing) {
  FakeConsole con(true);
  con.Keys("n");
  EXPECT_EQ(no_yes_quit(), 1);
  // The first item is drawn highlighted once and never redrawn by the key.
  const std::string& w = con.Written();
  size_t bar = w.find(" No ");
  // A miss has to stop the test here: npos + 1 is 0, so the search below would start over from the
  // beginning.
  ASSERT_NE(bar, std::string::npos);
  EXPECT_EQ(w.find(" No ", bar + 1), std::string::npos);
}

// The limit runs from the start of the choice and arrow keys do not renew it. Restarted by the key
// at 119000, it would end near 239000, far past the upper bound.
TEST_F(PickMenuTest, SilenceForTwoMinutesAnswersZeroEvenWithArrows) {
  FakeConsole con(true);
  con.KeysAt(30000, kRight);
  con.KeysAt(90000, kRight);
  con.KeysAt(119000, kLeft);
  EXPECT_EQ(no_yes_quit(), 0);
  int64_t waited = con.Clock().MonotonicMs();
  EXPECT_GE(waited, 120000);
  EXPECT_LT(waited, 122000);
}

TEST_F(PickMenuTest, KeysJustBeforeTheLimitStillCount) {
  FakeConsole con(false);
  con.KeysAt(119000, "q");
  EXPECT_EQ(no_yes_quit(), 3);
}

TEST_F(PickMenuTest, EscAndEndOfInputAnswerZero) {
  {
    FakeConsole con(true);
    con.Keys("\x1b");
    EXPECT_EQ(no_yes_quit(), 0);
  }
  {
    FakeConsole con(false);  // a local caller's closed input reads as Esc
    con.EndInputAfterKeys();
    EXPECT_EQ(no_yes_quit(), 0);
  }
  {
    FakeConsole con(false, true);  // a remote caller loses his carrier
    con.EndInputAfterKeys();
    EXPECT_EQ(no_yes_quit(), 0);
    // A lost carrier has to end the choice early, not by running out the two minutes, which would
    // also answer 0.
    EXPECT_LT(con.Clock().MonotonicMs(), 5000);
  }
}

TEST_F(PickMenuTest, ItemsAreCutAndHotKeysKept) {
  FakeConsole con(false);
  con.Keys("b");
  PickMenu menu(kColors);
  menu.MenuInit(1, 1);
  menu.MenuAddItem("Alpha-Centauri-Long");
  menu.MenuAddItem("beta");
  EXPECT_EQ(menu.HotKeys(), "AB");
  EXPECT_EQ(menu.MenuChoose(), 2);
  menu.MenuDone();
  // The name is cut to 12 characters, "Alpha-Centau".
  EXPECT_NE(con.Written().find("A)lpha-Centau,"), std::string::npos);
}

}  // namespace
}  // namespace telmor
