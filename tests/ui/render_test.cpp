// The screens' drawing functions, drawn on a real terminal emulator: exact texts, cells and
// colours where the screens fix them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dungeon/generator.h"
#include "game/session.h"
#include "support/vterm_screen.h"
#include "tui/style.h"
#include "ui/class_view.h"
#include "ui/game_view.h"
#include "ui/lobby_view.h"
#include "ui/result_view.h"
#include "ui/shop_view.h"
#include "ui/title.h"

namespace umbervault::ui {
namespace {

using testing::VtermScreen;

// The block as a terminal shows it from the top-left corner.
std::unique_ptr<VtermScreen> Draw(std::string_view block) { return testing::ShowFrame(block, 120, 60); }

// Column where text starts in row, or -1.
int64_t ColumnOf(const VtermScreen& s, int64_t row, std::string_view text) {
  const std::string line = s.Row(row);
  const size_t at = line.find(text);
  if (at == std::string::npos) return -1;
  // A byte offset is not a column: "│" takes three bytes but one cell. Measuring the text before
  // the match turns the offset into the column that CellAt expects.
  return tui::LineWidth(std::string_view(line).substr(0, at));
}

// A line of width w starting at col sits in the middle of a block of width total.
bool Centred(int64_t col, int64_t w, int64_t total) {
  // Doubling col avoids half columns. "GAME OVER", 9 wide in 33, must start at 12: 24 - 24 = 0.
  // With an odd remainder such as 7, columns 3 and 4 give -1 and 1, and both pass. The -1 that
  // ColumnOf returns for missing text fails, since it makes diff -2 or less whenever the line fits
  // the block.
  const int64_t diff = 2 * col - (total - w);
  return diff >= -1 && diff <= 1;
}

// Checks each cell of the run by itself and goes on after a mismatch, so a failure lists every
// wrong cell. A call that leaves out bold asserts that the cells are not bold.
void ExpectColour(const VtermScreen& s, int64_t row, int64_t col, int64_t len, int64_t fg, bool bold = false) {
  for (int64_t c = col; c < col + len; ++c) {
    const auto cell = s.CellAt(row, c);
    EXPECT_EQ(cell.fg, fg) << "row " << row << " col " << c << " '" << cell.text << "'";
    EXPECT_EQ(cell.bold, bold) << "row " << row << " col " << c;
  }
}

// Dead is derived from hp, so the two fields agree in each test. Only the current HP is replaced;
// the maximum stays that of the class, so a Warrior given 60 is drawn as 60/120.
std::shared_ptr<entity::Player> Hero(std::string name, entity::Class c, int64_t hp, int64_t gold = 0) {
  auto p = std::make_shared<entity::Player>(entity::NewPlayer(std::move(name), c));
  p->HP = hp;
  p->Dead = hp <= 0;
  p->Gold = gold;
  return p;
}

// Only the current HP is replaced, so Slime(10) is drawn as 10/20. An hp of 0 stands for a dead
// monster, which the combat panel leaves out.
std::shared_ptr<entity::Monster> Slime(int64_t hp, bool taunted = false) {
  auto m = std::make_shared<entity::Monster>(entity::NewMonster(entity::MonsterType::MonsterSlime, 1));
  m->HP = hp;
  m->TauntTarget = taunted;
  return m;
}

TEST(HPBar, CellsAndColours) {
  struct Case {
    int64_t current, max, width, green;
  };
  // The green count is width * current / max rounded down and held at zero or above: 60/120 over
  // 20 cells gives 10, while 1/120 gives 0, so a living hero can have an all-red bar. -5 must not
  // produce a negative number of cells.
  const Case cases[] = {
      {60, 120, 20, 10}, {1, 120, 20, 0}, {0, 120, 20, 0}, {120, 120, 20, 20},
      {7, 15, 15, 7},    {14, 15, 15, 14}, {-5, 10, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.current << "/" << c.max << " width " << c.width);
    const std::string bar = renderHPBar(c.current, c.max, c.width);
    // Colour sequences take no columns, so this counts only the bar's cells. A bar of the wrong
    // width would shift the numbers printed after it.
    EXPECT_EQ(tui::LineWidth(bar), c.width);
    auto s = Draw(bar);
    for (int64_t col = 0; col < c.width; ++col) {
      const auto cell = s->CellAt(0, col);
      const bool green = col < c.green;
      EXPECT_EQ(cell.text, green ? "█" : "░") << col;
      EXPECT_EQ(cell.fg, green ? 46 : 196) << col;
    }
  }
  // A maximum of zero has no fraction to draw, so the result is an empty string without even the
  // red cells.
  EXPECT_EQ(renderHPBar(10, 0, 20), "");
}

TEST(CombatLog, LinesInPaleYellowWithCleanedText) {
  EXPECT_EQ(renderCombatLog({}), "");
  // Only the control characters go; "[2J" stays as plain text. If the ESC got through, the
  // emulator would erase its display and the row checks below would fail.
  auto s = Draw(renderCombatLog({"Alice hit Slime for 12 dmg", "Ev\x1b[2Jil\x07 is defending"}));
  EXPECT_EQ(s->Row(0), "   > Alice hit Slime for 12 dmg");
  EXPECT_EQ(s->Row(1), "   > Ev[2Jil is defending");
  ExpectColour(*s, 0, 3, 10, 228);
}

TEST(Lobby, RoomLinesMarkerAndBox) {
  lobbyState state;
  state.rooms = {{"ABCD", "Alice's Room", 1, "Waiting"}, {"EFGH", "Bob\x1b]0;x\x07's Room", 4, "Playing"}};
  state.cursor = 1;
  auto s = Draw(renderLobby(state, 80, 24));
  EXPECT_EQ(s->Row(0), "── Lobby ──");
  // The length is in columns: two dashes, a space, five letters, a space and two dashes make 11,
  // though the string has more bytes.
  ExpectColour(*s, 0, 0, 11, 205, true);
  EXPECT_EQ(s->Row(1), "");
  EXPECT_TRUE(s->Row(2).starts_with("╭"));
  // Lines are padded to the widest (Bob's, 37 columns) inside one column of padding.
  EXPECT_EQ(s->Row(3), "│   Alice's Room [ABCD] (1/4) Waiting   │");
  EXPECT_EQ(s->Row(4), "│ > Bob]0;x's Room [EFGH] (4/4) Playing │");
  // 37 columns of text and one column of padding on each side make the 39 spaces.
  EXPECT_EQ(s->Row(5), "│" + std::string(39, ' ') + "│");  // the list's last line break
  EXPECT_TRUE(s->Row(6).starts_with("╰"));
  EXPECT_EQ(s->Row(8), "[C] Create Room  [J] Join by Code  [Up/Down] Select  [Enter] Join  [Q] Back");
}

TEST(Lobby, EmptyListAndCodeEntry) {
  lobbyState state;
  auto s = Draw(renderLobby(state, 80, 24));
  EXPECT_EQ(s->Row(3), "│   No rooms available. Create one! │");

  struct Case {
    std::string typed, shown;
  };
  for (const Case& c : {Case{"", "[____]"}, Case{"AB", "[AB__]"}, Case{"ABCD", "[ABCD]"}}) {
    state.joining = true;
    state.codeInput = c.typed;
    auto e = Draw(renderLobby(state, 80, 24));
    // FindRow gives -1 for missing text, so this asks only that the line appears somewhere. Typed
    // characters are filled up with underscores to four places: "AB" becomes "[AB__]".
    EXPECT_GE(e->FindRow("  Enter room code: " + c.shown + "  (Esc to cancel)"), 0) << e->Text();
  }
}

TEST(ClassSelect, OptionsMarkerAndColours) {
  // The cursor counts from 0, so 2 is the Healer. Options start at row 2 and take three rows each
  // (name, description, blank), which puts the marked name on row 2 + 2 * 3 = 8.
  auto s = Draw(renderClassSelect(classSelectState{2}, 80, 24));
  const std::vector<std::string> expected = {
      "── Choose Your Class ──",
      "",
      "  Warrior",
      "   HP:120 ATK:12 DEF:8  Skill: Taunt (draw enemy fire)",
      "",
      "  Mage",
      "   HP:70  ATK:20 DEF:3  Skill: Fireball (AoE damage)",
      "",
      "> Healer",
      "   HP:90  ATK:8  DEF:5  Skill: Heal (restore 30 HP)",
      "",
      "  Rogue",
      "   HP:85  ATK:15 DEF:4  Skill: Scout (reveal rooms)",
      "",
      "",
      "[Up/Down] Select  [Enter] Confirm",
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(s->Row(static_cast<int64_t>(i)), expected[i]) << i;
  ExpectColour(*s, 0, 0, 22, 205, true);
  // Starts at column 2 to cover the name alone, without the "> " marker.
  ExpectColour(*s, 8, 2, 6, 46, true);   // chosen: green bold
  ExpectColour(*s, 2, 2, 7, 255);        // others: white
  ExpectColour(*s, 9, 3, 10, 240);       // descriptions: dark grey
}

// The state shared by the combat panel and timer tests: a living and a dead hero, and a dead
// monster between two living ones, the last of them taunted. Bob's relic adds the item and relic
// counts to his line; Alice has neither, so hers ends at the gold. TurnDeadline stays unset, so a
// test that wants a timer must set it.
game::GameState CombatState() {
  game::GameState st;
  st.Phase = game::GamePhase::PhaseCombat;
  st.Players = {Hero("Alice", entity::Class::ClassWarrior, 60, 7), Hero("Bob", entity::Class::ClassMage, 0)};
  st.Players[1]->Relics.push_back(entity::Relic{"Amulet", entity::RelicEffect::RelicGoldBoost, 5, 0});
  st.Monsters = {Slime(10), Slime(0), Slime(5, true)};
  return st;
}

TEST(HUD, CombatPanel) {
  game::GameState st = CombatState();
  st.TurnDeadline = game::Clock::now() - std::chrono::seconds(3);  // set but past
  auto s = Draw(renderHUD(st, 2));
  const std::string text = s->Text();
  SCOPED_TRACE(text);

  EXPECT_TRUE(s->Row(0).starts_with("┌"));
  // The widest line (Bob's, 70 columns) sets the box width.
  EXPECT_EQ(s->Row(1), "│ Alice (Warrior) ██████████░░░░░░░░░░ 60/120  Gold: 7" + std::string(18, ' ') + " │");
  EXPECT_GE(s->FindRow("│ Bob (Mage) ░░░░░░░░░░░░░░░░░░░░ 0/70 [DEAD]  Gold: 0  Items:0 Relics:1"), 0);
  // Bob's 70 columns plus one of padding on each side.
  EXPECT_EQ(s->Row(3), "│" + std::string(72, ' ') + "│");
  // Dead monster 1 leaves a gap; the marker follows the cursor.
  EXPECT_GE(s->FindRow("│   [0] Slime ███████░░░░░░░░ 10/20 "), 0);
  // Living monsters keep their index in the list and are not renumbered, so the number shown
  // matches the cursor value that selects the monster.
  EXPECT_EQ(s->FindRow("[1] Slime"), -1);
  const int64_t second = s->FindRow("│ > [2] Slime ███░░░░░░░░░░░░ 5/20 [TAUNTED]");
  ASSERT_GE(second, 0);
  ExpectColour(*s, second, 2, 11, 196);                     // "> [2] Slime" red
  // The line up to "Slime" ends at column 12; after a space, the 15 bar cells fill columns 14 to
  // 28, and another space puts "5/20" at 30. The bar is left out because it has its own colours.
  ExpectColour(*s, second, 30, 4, 196);                     // "5/20" red
  EXPECT_GE(s->FindRow("│ [1]Attack  [2]Skill  [3]Item  [4]Flee  [5]Wait  [Tab]Target"), 0);
  const int64_t timer = s->FindRow("│   Timer: 0.0s");
  ASSERT_GE(timer, 0);
  ExpectColour(*s, timer, 4, 10, 226, true);
  // Only the living hero's skill line.
  const int64_t skill = s->FindRow("│ Skill: Taunt - enemies attack you for 2 turns");
  ASSERT_GE(skill, 0);
  EXPECT_TRUE(s->CellAt(skill, 2).italic);
  EXPECT_EQ(s->CellAt(skill, 2).fg, 240);
  EXPECT_EQ(s->FindRow("Fireball"), -1);

  // No window open: no timer; a cursor on the dead monster marks no line.
  st.TurnDeadline = {};
  auto t = Draw(renderHUD(st, 1));
  EXPECT_EQ(t->FindRow("Timer:"), -1);
  EXPECT_EQ(t->FindRow("> ["), -1);
}

// The timer line from a chosen deadline and a fixed now: one decimal, never below zero.
TEST(HUD, TimerCountsDown) {
  game::GameState st = CombatState();
  const game::Clock::time_point now = game::Clock::time_point{} + std::chrono::hours(1000);
  struct Case {
    std::chrono::milliseconds left;
    const char* shown;
  };
  const Case cases[] = {{std::chrono::milliseconds(4900), "4.9s"}, {std::chrono::milliseconds(5000), "5.0s"},
                        {std::chrono::milliseconds(120), "0.1s"},  {std::chrono::milliseconds(0), "0.0s"},
                        {std::chrono::milliseconds(-3000), "0.0s"}, {std::chrono::milliseconds(12340), "12.3s"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    st.TurnDeadline = now + c.left;
    auto s = Draw(renderHUD(st, 0, now));
    EXPECT_EQ(s->FindRow("│   Timer: "), s->FindRow(std::string("│   Timer: ") + c.shown + " ")) << s->Text();
    EXPECT_GE(s->FindRow(std::string("│   Timer: ") + c.shown + " "), 0) << s->Text();
    // The game screen counts from the same now, also when it rewrites only the timer line.
    GameViewCache cache;
    (void)renderGame(st, 100, 50, 0, cache, now - std::chrono::seconds(2));
    auto g = Draw(renderGame(st, 100, 50, 0, cache, now));
    EXPECT_GE(g->FindRow(std::string("│   Timer: ") + c.shown + " "), 0) << g->Text();
  }
}

TEST(HUD, ExploringNearbyRooms) {
  // Phase keeps its default value, and that draws the exploring panel.
  game::GameState st;
  st.Players = {Hero("Alice", entity::Class::ClassRogue, 85)};
  st.Floor.Number = 1;
  st.Floor.Rooms.resize(4);
  st.Floor.Rooms[1].Type = dungeon::RoomType::RoomCombat;
  st.Floor.Rooms[2].Type = dungeon::RoomType::RoomTreasure;
  st.Floor.Rooms[2].Cleared = true;
  st.Floor.Rooms[3].Type = dungeon::RoomType::RoomBoss;
  // The panel lists neighbours in this order without sorting them. A cleared room shows "Cleared"
  // in place of its type, as room 2 does here although it is a treasure room.
  st.Floor.Rooms[0].Neighbors = {3, 9, 1, 2};  // 9 names no room: skipped
  auto s = Draw(renderHUD(st, 0));
  EXPECT_TRUE(s->Row(1).starts_with("│ Alice (Rogue) ████████████████████ 85/85  Gold: 0 ")) << s->Row(1);
  EXPECT_TRUE(s->Row(2).starts_with("│" + std::string(10, ' '))) << s->Row(2);
  EXPECT_GE(s->FindRow("│ Nearby rooms: [3]Boss  [1]Combat  [2]Cleared"), 0) << s->Text();
  EXPECT_TRUE(s->Row(4).starts_with("│ Enter room number to move, [Q] quit")) << s->Row(4);

  struct Case {
    const char* what;
    int64_t current;
  };
  for (const Case& c : {Case{"no neighbours", 1}, Case{"outside the floor", 7}, Case{"negative", -1}}) {
    SCOPED_TRACE(c.what);
    // Room 1 exists but has no neighbours; 7 and -1 name none of the four rooms and must not be
    // used as an index. In each case the blank line and the list both disappear, which moves the
    // prompt up from row 4 to row 2.
    st.Floor.CurrentRoom = c.current;
    auto e = Draw(renderHUD(st, 0));
    EXPECT_TRUE(e->Row(2).starts_with("│ Enter room number to move, [Q] quit")) << e->Row(2);
    EXPECT_EQ(e->FindRow("Nearby"), -1);
  }
}

TEST(HUD, ShopPhaseShowsOnlyHeroes) {
  game::GameState st;
  st.Phase = game::GamePhase::PhaseShop;
  // Both forms of control are covered: ESC, and the single byte 0x9b, which a terminal may take as
  // the start of a sequence. The "[2J" after the ESC stays as text.
  st.Players = {Hero("Al\x1b[2J\x9bice", entity::Class::ClassHealer, 90)};  // drawn without controls
  st.Players[0]->Inventory.push_back(entity::Item{"HP Potion", entity::ItemType::ItemConsumable, 30, 20});
  auto s = Draw(renderHUD(st, 0));
  EXPECT_EQ(s->Row(1), "│ Al[2Jice (Healer) ████████████████████ 90/90  Gold: 0  Items:1 Relics:0 │");
  // The hero line is 71 columns wide, plus one of padding on each side.
  EXPECT_EQ(s->Row(2), "│" + std::string(73, ' ') + "│");  // the hero line's line break
  EXPECT_TRUE(s->Row(3).starts_with("└"));
}

TEST(GameScreen, MapPanelAndLog) {
  // A terminal that holds the whole screen.
  constexpr int64_t kWidth = 100, kHeight = 50;
  game::GameState st;
  st.Players = {Hero("Alice", entity::Class::ClassMage, 70)};
  // No floor yet: an empty map block; an empty log: the panel's border ends the screen.
  auto bare = Draw(renderGame(st, kWidth, kHeight, 0));
  EXPECT_EQ(bare->Row(0), "");
  EXPECT_TRUE(bare->Row(1).starts_with("┌"));
  const auto rows = bare->Rows();
  // The terminal is taller than the frame, so the last drawn row is found by going up past the
  // empty ones. The loop stops at row 0, which keeps the index valid even on a blank screen.
  int64_t last = static_cast<int64_t>(rows.size()) - 1;
  while (last > 0 && rows[static_cast<size_t>(last)].empty()) --last;
  EXPECT_TRUE(rows[static_cast<size_t>(last)].starts_with("└"));

  st.Floor = dungeon::GenerateFloor(3);
  st.FloorNum = 3;
  st.CombatLog = {"Room cleared!"};
  auto s = Draw(renderGame(st, kWidth, kHeight, 0));
  EXPECT_EQ(s->Row(0), "── Umbervault B3 ──");
  ExpectColour(*s, 0, 0, 19, 205, true);
  // The floor's layout is not checked, only that the player's mark appears somewhere below the
  // header.
  EXPECT_GE(s->FindRow("@"), 1);
  const int64_t border = s->FindRow("┌");
  EXPECT_EQ(border, 1 + dungeon::MapHeight + 1);  // header, map rows, the map's last line break
  EXPECT_EQ(s->Row(s->FindRow("└") + 1), "   > Room cleared!");
}

TEST(GameScreen, KeptMapGivesTheSameFrames) {
  // One cache across frames: no floor, a floor, another room, a new floor, no floor again.
  game::GameState st;
  st.Players = {Hero("Alice", entity::Class::ClassMage, 70)};
  GameViewCache cache;
  const auto same = [&](const char* step) {
    EXPECT_EQ(renderGame(st, 80, 24, 0, cache), renderGame(st, 80, 24, 0)) << step;
  };
  same("no floor");
  st.Floor = dungeon::GenerateFloor(3);
  st.FloorNum = 3;
  same("first floor");
  same("first floor again");
  st.CombatLog = {"Room cleared!"};
  st.Floor.CurrentRoom = 1;
  st.Floor.Rooms[1].Visited = true;
  same("moved");
  st.Floor = dungeon::GenerateFloor(4);
  same("next floor");
  st.Floor = dungeon::Floor{};
  same("no floor again");
}

TEST(Shop, OfferLines) {
  game::GameState st;
  // The last two numbers are the item's value and its price: 30 and 20 become "(+30)" and "20
  // gold".
  st.ShopItems = {{"HP Potion", entity::ItemType::ItemConsumable, 30, 20},
                  {"Iron Sword", entity::ItemType::ItemWeapon, 5, 61},
                  {"Iron Shield", entity::ItemType::ItemArmor, 2, 30}};
  auto s = Draw(renderShop(st, 80, 24));
  const std::vector<std::string> expected = {
      "── Shop ──", "", "  [1] HP Potion (+30) — 20 gold", "  [2] Iron Sword (+5) — 61 gold",
      "  [3] Iron Shield (+2) — 30 gold", "", "", "[1-3] Buy  [Q] Leave Shop",
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(s->Row(static_cast<int64_t>(i)), expected[i]) << i;
  ExpectColour(*s, 0, 0, 10, 226, true);
}

TEST(Result, TitleFloorAndRankingsCentred) {
  // The fields are name, floor and score. The rank is the position in this list. Bob's ESC must be
  // removed, or the rest of his line would be drawn in red.
  const std::vector<store::RunRecord> runs = {{"Alice", 5, 40}, {"B\x1b[31mob", 3, 12}};
  auto s = Draw(renderResult(false, 3, runs));
  const std::string help = "[Enter] Return to Lobby  [Q] Quit";
  const int64_t helpRow = s->FindRow(help);
  ASSERT_GE(helpRow, 0);
  // At 33 columns the help line sets the block's width, so it starts at column 0 and the other
  // lines are centred against 33.
  EXPECT_EQ(ColumnOf(*s, helpRow, help), 0);  // the widest line
  const std::vector<std::pair<std::string, int64_t>> lines = {
      {"GAME OVER", 0}, {"Floor Reached: B3", 2}, {"── Rankings ──", 4},
      {"1. Alice — B5 (Score: 40)", 5}, {"2. B[31mob — B3 (Score: 12)", 6},
  };
  for (const auto& [text, row] : lines) {
    EXPECT_EQ(s->FindRow(text), row) << text;
  }
  EXPECT_TRUE(Centred(ColumnOf(*s, 0, "GAME OVER"), 9, 33));
  ExpectColour(*s, 0, 12, 9, 205, true);
  EXPECT_TRUE(s->CellAt(4, ColumnOf(*s, 4, "Rankings")).bold);
  // -1 is the terminal's default foreground: the floor line sets no colour of its own.
  EXPECT_EQ(s->CellAt(2, ColumnOf(*s, 2, "Floor")).fg, -1);
  EXPECT_EQ(helpRow, 9);  // the list's last line break leaves an empty line

  auto won = Draw(renderResult(true, 20, {}));
  // At 36 columns the victory line is wider than the help line, so here it is the one that starts
  // at column 0.
  EXPECT_EQ(won->Row(0).find("VICTORY! You escaped the Umbervault!"), 0u);
  EXPECT_EQ(won->FindRow("Floor Reached: B20"), 2);
  // Each run pushes the help down by one row: row 7 with none, row 9 with the two runs above.
  EXPECT_EQ(won->FindRow("[Enter] Return to Lobby"), 7);  // empty list: one empty line
}

TEST(Title, BannerAndCentredLines) {
  const std::string title = renderTitle(0, 0);
  // The banner has to fit the smallest terminal the model accepts, which is 80 columns wide.
  EXPECT_LE(tui::Width(title), 80);
  auto s = Draw(title);
  EXPECT_EQ(s->Row(0), "");
  for (int64_t r = 1; r <= 6; ++r) {
    const char* glyph = r < 6 ? "█" : "╚";  // the last row is all shading
    // Looks up the first glyph because the blank columns to its left depend on the banner row and
    // the centring.
    const int64_t col = ColumnOf(*s, r, glyph);
    ASSERT_GE(col, 0) << r;
    EXPECT_EQ(s->CellAt(r, col).fg, 205);
    EXPECT_TRUE(s->CellAt(r, col).bold);
  }
  EXPECT_EQ(s->Row(7), "");
  EXPECT_EQ(s->Row(8), "");
  const int64_t width = tui::Width(title);
  const std::pair<std::string, int64_t> lines[] = {{"A Co-op Roguelike Adventure", 240}, {"[Enter] Start  [Q] Quit", 255}};
  int64_t row = 9;
  for (const auto& [text, colour] : lines) {
    EXPECT_EQ(s->FindRow(text), row);
    const int64_t col = ColumnOf(*s, row, text);
    // The byte count serves as the width only because both lines are plain ASCII; other text would
    // need LineWidth.
    EXPECT_TRUE(Centred(col, static_cast<int64_t>(text.size()), width)) << text << " at " << col;
    EXPECT_EQ(s->CellAt(row, col).fg, colour);
    // One blank row separates the two lines, so they stand on rows 9 and 11.
    row += 2;
  }
}

}  // namespace
}  // namespace umbervault::ui
