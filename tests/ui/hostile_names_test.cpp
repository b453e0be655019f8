// Hostile stored names (very long, bidi controls, zero-width and format characters, line and
// paragraph separators, double-width and combining characters, stray bytes) drawn in the
// lobby, game and result screens, read back from a real terminal emulator: every border stays
// whole, every line a player needs stays on screen, a name takes at most 24 columns and none of
// the invisible characters reaches the terminal.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "golden_frames.h"
#include "support/vterm_screen.h"
#include "tui/style.h"
#include "ui/result_view.h"
#include "ui/sanitize.h"

namespace umbervault::ui_test {
namespace {

using testing::ShowFrame;
using testing::VtermScreen;

std::string Repeat(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

struct HostileName {
  const char* what;
  std::string name;
};

const std::vector<HostileName>& HostileNames() {
  static const std::vector<HostileName> names = {
      {"10,000 characters", std::string(10000, 'A')},
      {"bidi override", "\u202E" + Repeat("evil", 10) + "\u202C"},
      {"bidi isolates", Repeat("\u2066iso\u2069late", 8)},
      {"zero-width", Repeat("z\u200Bw\u200Cj\u200D\uFEFF", 20)},
      {"separators", Repeat("line\u2028para\u2029", 10)},
      {"double width", Repeat("日本語", 50)},
      {"emoji", Repeat("👾", 40)},
      {"combining", Repeat("e\u0301", 100)},
      {"escapes and controls", Repeat("Ev\x1b[2J\x1b]0;t\x07il\r\n\t\x9b\xc2\x9b", 30)},
      {"stray bytes", Repeat("\xff\xfe\xc0", 100) + "ok"},
      {"fits", "Zoë"},
  };
  return names;
}

constexpr std::string_view kInvisible[] = {"\u202E", "\u202C", "\u2066", "\u2069", "\u200B", "\u200C",
                                           "\u200D", "\uFEFF", "\u2028", "\u2029"};

// Every row that starts with a box side ends with one at the column of the box's top-right
// corner; the box ends on screen.
void ExpectBoxWhole(const VtermScreen& s, std::string_view topLeft, std::string_view topRight,
                    std::string_view bottomLeft) {
  const int64_t top = s.FindRow(topLeft);
  ASSERT_GE(top, 0) << s.Text();
  int64_t right = 1;
  while (right < s.Width() && s.CellAt(top, right).text == "─") ++right;
  ASSERT_EQ(s.CellAt(top, right).text, topRight) << s.Text();
  int64_t row = top + 1;
  for (; row < s.Height() && s.CellAt(row, 0).text == "│"; ++row) {
    EXPECT_EQ(s.CellAt(row, right).text, "│") << "row " << row << "\n" << s.Text();
  }
  ASSERT_LT(row, s.Height());
  EXPECT_EQ(s.CellAt(row, 0).text, bottomLeft) << s.Text();
}

void ExpectClean(const std::string& frame, const VtermScreen& s, int64_t width, int64_t height) {
  EXPECT_LE(tui::Width(frame), width);
  EXPECT_LE(tui::Height(frame), height);
  const std::string text = s.Text();
  for (std::string_view bad : kInvisible) EXPECT_EQ(text.find(bad), std::string::npos) << text;
  for (std::string_view bad : kInvisible) EXPECT_EQ(frame.find(bad), std::string::npos);
}

struct Size {
  int64_t width, height;
};
constexpr Size kSizes[] = {{80, 24}, {100, 50}};

TEST(HostileNames, Lobby) {
  for (const auto& [what, name] : HostileNames()) {
    SCOPED_TRACE(what);
    auto lobby = FixtureLobby(5, {name, "Adventurer"});
    for (const Size size : kSizes) {
      const std::string frame = LobbyFrame(*lobby, size.width, size.height, {});
      auto s = ShowFrame(frame, size.width, size.height);
      ExpectClean(frame, *s, size.width, size.height);
      ExpectBoxWhole(*s, "╭", "╮", "╰");
      for (const char* code : {"AAAA", "AAAB", "AAAC", "AAAD", "AAAE"}) {
        const int64_t row = s->FindRow(std::string("[") + code + "]");
        ASSERT_GE(row, 0) << code << "\n" << s->Text();
        EXPECT_NE(s->Row(row).find("/4) Waiting"), std::string::npos) << s->Row(row);
      }
      EXPECT_GE(s->FindRow("[C] Create Room"), 0);
    }
  }
}

TEST(HostileNames, GameScreen) {
  for (const auto& [what, name] : HostileNames()) {
    SCOPED_TRACE(what);
    game::GameState st = FixtureGame(game::GamePhase::PhaseCombat, 4, 5);
    for (auto& p : st.Players) p->Name = name;
    st.CombatLog = {name + " hit Slime for 12 dmg", "Orc attacks " + name + " for 9 dmg"};
    const std::string cut = ui::CleanName(name);
    ASSERT_LE(tui::LineWidth(cut), ui::maxNameColumns);
    for (const Size size : kSizes) {
      const std::string frame = GameFrame(st, size.width, size.height, 1);
      auto s = ShowFrame(frame, size.width, size.height);
      ExpectClean(frame, *s, size.width, size.height);
      ExpectBoxWhole(*s, "┌", "┐", "└");
      // Every hero's HP and gold, every monster, the help, the timer and the log's lines.
      for (const char* line : {"120/120  Gold: 40", "53/70  Gold: 1274", "0/90 [DEAD]  Gold: 2508", "34/85  Gold: 3742",
                               "> [1] Skeleton", "[4] Skeleton", "[1]Attack", "Timer: 0.0s", " hit Slime for 12 dmg",
                               " for 9 dmg"}) {
        EXPECT_GE(s->FindRow(line), 0) << line << "\n" << s->Text();
      }
      if (size.width == 100) {
        // Wide enough for whole 24-column names: the hero lines and the log carry the cut name.
        EXPECT_GE(s->FindRow("│ " + cut + " (Warrior) "), 0) << s->Text();
        EXPECT_GE(s->FindRow("> " + cut + " hit Slime for 12 dmg"), 0) << s->Text();
        EXPECT_GE(s->FindRow("> Orc attacks " + cut + " for 9 dmg"), 0) << s->Text();
      }
    }
  }
}

TEST(HostileNames, ResultScreen) {
  for (const auto& [what, name] : HostileNames()) {
    SCOPED_TRACE(what);
    std::vector<store::RunRecord> runs = FixtureRankings(10);
    for (size_t i = 0; i < runs.size(); i += 2) runs[i].Player = name;
    const std::string frame = ui::renderResult(false, 7, runs);
    for (const Size size : kSizes) {
      auto s = ShowFrame(frame, size.width, size.height);
      ExpectClean(frame, *s, size.width, size.height);
      EXPECT_EQ(s->Row(0).find("GAME OVER") != std::string::npos, true) << s->Text();
      EXPECT_GE(s->FindRow("Floor Reached: B7"), 0);
      EXPECT_GE(s->FindRow("── Rankings ──"), 0);
      for (size_t i = 0; i < runs.size(); ++i) {
        const std::string rank = std::to_string(i + 1) + ". " + ui::CleanName(runs[i].Player) + " — B";
        EXPECT_GE(s->FindRow(rank), 0) << rank << "\n" << s->Text();
      }
      EXPECT_GE(s->FindRow("[Enter] Return to Lobby  [Q] Quit"), 0);
    }
  }
}

}  // namespace
}  // namespace umbervault::ui_test
