// Every screen at the smallest terminal, 80x24 (and one row less, as a spectator's status line
// leaves it): each frame fits, borders stay whole, and the lines a player needs to act are on
// screen, read back from a real terminal emulator. Also: what gives way in a full fight, the
// map cropped around the party, and the game screen's kept parts giving the same frames as a
// fresh drawing.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "golden_frames.h"
#include "screen_driver.h"
#include "support/scripted_random.h"
#include "ui_env.h"
#include "util/random.h"
#include "support/vterm_screen.h"
#include "tui/style.h"
#include "ui/game_view.h"

namespace umbervault::ui_test {
namespace {

using game::GamePhase;
using testing::ShowFrame;
using testing::VtermScreen;

// Every box on screen is whole: each row that starts a box side ends with one at the column of
// the box's top-right corner, and the bottom border lines up.
void ExpectBoxesWhole(const VtermScreen& s, std::string_view name) {
  const struct {
    std::string_view topLeft, topRight, side, bottomLeft, bottomRight;
  } kinds[] = {{"┌", "┐", "│", "└", "┘"}, {"╭", "╮", "│", "╰", "╯"}};
  for (const auto& k : kinds) {
    for (int64_t row = 0; row < s.Height(); ++row) {
      if (s.CellAt(row, 0).text != k.topLeft) continue;
      int64_t right = 0;
      while (right + 1 < s.Width() && s.CellAt(row, right + 1).text == "─") ++right;
      ++right;
      ASSERT_EQ(s.CellAt(row, right).text, k.topRight) << name << " row " << row << "\n" << s.Text();
      int64_t r = row + 1;
      for (; r < s.Height() && s.CellAt(r, 0).text == k.side; ++r) {
        EXPECT_EQ(s.CellAt(r, right).text, k.side) << name << " row " << r << "\n" << s.Text();
      }
      ASSERT_LT(r, s.Height()) << name << ": the box has no bottom on screen\n" << s.Text();
      EXPECT_EQ(s.CellAt(r, 0).text, k.bottomLeft) << name << " row " << r;
      EXPECT_EQ(s.CellAt(r, right).text, k.bottomRight) << name << " row " << r;
    }
  }
}

void ExpectFits(const std::string& frame, int64_t width, int64_t height, std::string_view name) {
  EXPECT_LE(tui::Height(frame), height) << name;
  EXPECT_LE(tui::Width(frame), width) << name;
}

const std::vector<std::string> kLog = {"Room cleared!", "Adventurer hit Slime for 12 dmg",
                                       "Skeleton attacks Mi for 7 dmg", "Bartholomew the Brave is defending",
                                       "Orc attacks Adventurer for 9 dmg"};

// Screen x phase x party size -> lines that must be on screen at 80x24.
TEST(SmallTerminal, EveryScreenShowsWhatItNeedsAt80x24) {
  const std::string help = "[C] Create Room  [J] Join by Code  [Up/Down] Select  [Enter] Join  [Q] Back";
  const std::string actions = "[1]Attack  [2]Skill  [3]Item  [4]Flee  [5]Wait  [Tab]Target";
  const std::string header = "── Umbervault B3 ──";
  const std::string newest = "> " + kLog[4];
  const std::vector<std::string> heroes = {"│ Adventurer (Warrior) ", "│ Bartholomew the Brave (Mage) ", "│ Mi (Healer) ",
                                           "│ Adventurer (Rogue) "};
  const std::vector<std::string> monsters = {"[0] Slime ", "> [1] Skeleton ", "[2] Orc ", "[3] Dark Knight ",
                                             "[4] Skeleton "};
  const auto first = [](const std::vector<std::string>& v, size_t n) {
    return std::vector<std::string>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
  };
  const auto fight = [&](size_t h, size_t m) {
    std::vector<std::string> want = first(heroes, h);
    for (const auto& line : first(monsters, m)) want.push_back(line);
    for (const auto& line : {header, actions, std::string("Timer: 0.0s"), newest}) want.push_back(line);
    return want;
  };
  const auto explore = [&](size_t h) {
    std::vector<std::string> want = first(heroes, h);
    for (const auto& line : {header, std::string("│ Nearby rooms: [0]Empty  [2]Treasure"),
                             std::string("│ Enter room number to move, [Q] quit"), newest, std::string("@")}) {
      want.push_back(line);
    }
    return want;
  };
  const std::map<std::string, std::vector<std::string>> cases = {
      {"title", {"A Co-op Roguelike Adventure", "[Enter] Start  [Q] Quit"}},
      {"lobby_empty", {"── Lobby ──", "No rooms available. Create one!", help}},
      {"lobby_3_down", {"── Lobby ──", "│ > Adventurer's Room [AAAB] (1/4) Waiting", help}},
      {"lobby_3_entry", {"── Lobby ──", "Enter room code: [AB__]  (Esc to cancel)", help}},
      {"lobby_17", {"── Lobby ──", "│ > Adventurer's Room [AAAS] (1/4) Waiting", help}},
      {"class", {"── Choose Your Class ──", "> Healer", "  Rogue", "[Up/Down] Select  [Enter] Confirm"}},
      {"explore_1", explore(1)},
      {"explore_2", explore(2)},
      {"explore_4", explore(4)},
      {"explore_1_nolog", {header, heroes[0], "│ Enter room number to move, [Q] quit", "@"}},
      {"combat_1x1", fight(1, 1)},
      {"combat_1x3", fight(1, 3)},
      {"combat_2x3", fight(2, 3)},
      {"combat_3x4", fight(3, 4)},
      {"combat_4x5", fight(4, 5)},
      {"combat_4x5_room4", {header, heroes[0], heroes[3], "> [3] Dark Knight ", actions, "Timer: 0.0s", newest}},
      {"explore_4_room4", {header, heroes[3], "│ Nearby rooms: [3]Shop  [5]Boss", "Enter room number", newest, "@"}},
      {"game_nofloor", {"┌", heroes[0], "└"}},
      {"game_shopphase_3", {header, heroes[0], heroes[2], newest}},
      {"shop", {"── Shop ──", "[3] Iron Shield (+2) — 30 gold", "[1-3] Buy  [Q] Leave Shop"}},
      {"result_over_10", {"GAME OVER", "Floor Reached: B7", "── Rankings ──", "10. Adventurer — B11 (Score: 4937)",
                          "[Enter] Return to Lobby  [Q] Quit"}},
      {"result_victory_0", {"VICTORY! You escaped the Umbervault!", "Floor Reached: B20", "[Enter] Return to Lobby"}},
  };
  for (const int64_t height : {24, 23}) {
    const auto frames = AllFrames(80, height);
    for (const auto& frame : frames) {
      SCOPED_TRACE(frame.name + " at 80x" + std::to_string(height));
      const auto it = cases.find(frame.name);
      ASSERT_NE(it, cases.end()) << "a frame without expectations";
      const bool game = frame.name.starts_with("combat") || frame.name.starts_with("explore") || frame.name.starts_with("game");
      if (height < ui::minHeight && !game) continue;  // only the game screen is drawn below 24 rows
      ExpectFits(frame.text, 80, height, frame.name);
      auto s = ShowFrame(frame.text, 80, height);
      ExpectBoxesWhole(*s, frame.name);
      for (const auto& line : it->second) EXPECT_GE(s->FindRow(line), 0) << line << "\n" << s->Text();
    }
  }
}

// A four-hero fight with five monsters takes 47 lines, 25 of them without the map: the map
// goes, then the panel's empty lines from the last, then skill lines from the last, then old
// log lines; at 80x24 one empty line of the panel gives way and everything else is shown.
TEST(SmallTerminal, WhatGivesWayInAFullFight) {
  const game::GameState st = FixtureGame(GamePhase::PhaseCombat, 4, 5);  // hero 2 dead: 3 skill lines
  const struct {
    int64_t height;
    int64_t skills;
    int64_t blanks;
    size_t logLines;
  } cases[] = {{50, 3, 3, 5}, {26, 3, 3, 5}, {24, 3, 2, 5}, {23, 3, 1, 5}, {22, 3, 0, 5}, {20, 1, 0, 5},
               {19, 0, 0, 5}, {18, 0, 0, 4}, {15, 0, 0, 1}, {12, 0, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("height " + std::to_string(c.height));
    const std::string frame = GameFrame(st, 80, c.height, 1);
    EXPECT_LE(tui::Height(frame), std::max<int64_t>(c.height, 15));
    auto s = ShowFrame(frame, 80, 60);
    const std::string text = s->Text();
    int64_t skills = 0, blanks = 0;
    for (const auto& row : s->Rows()) {
      if (row.starts_with("│ Skill: ")) ++skills;
      if (row.starts_with("│ ") && row.find_first_not_of(' ', 3) == row.size() - 3) ++blanks;  // "│   ...   │"
    }
    EXPECT_EQ(skills, c.skills) << text;
    EXPECT_EQ(blanks, c.blanks) << text;
    for (size_t i = 0; i < kLog.size(); ++i) {
      EXPECT_EQ(s->FindRow("> " + kLog[i]) >= 0, i >= kLog.size() - c.logLines) << kLog[i] << "\n" << text;
    }
    EXPECT_EQ(s->Row(0), "── Umbervault B3 ──");
    EXPECT_EQ(s->FindRow("#") >= 0, c.height >= 26) << text;
  }
}

// Rows of the map as a terminal shows them (header first).
std::vector<std::string> MapRows(const dungeon::Floor& floor) {
  auto s = ShowFrame(ui::renderMap(floor), 80, 30);
  auto rows = s->Rows();
  rows.resize(1 + dungeon::MapHeight);
  return rows;
}

// The map gives way row by row: blank rows first, then the rows farthest from the party's room.
TEST(SmallTerminal, MapCroppedAroundTheParty) {
  game::GameState st = FixtureGame(GamePhase::PhaseCombat, 1, 3);
  st.Floor = FixtureFloor(3, 4, {0, 1, 2, 3, 5});  // party in room 4, rows 13..17
  const auto full = MapRows(st.Floor);
  // 14 lines are fixed (header, box, hero, three monsters, actions, timer, five log lines);
  // the skill line and three empty lines come first, which leaves six map rows at 24.
  const std::string frame = GameFrame(st, 80, 24, 0);
  auto s = ShowFrame(frame, 80, 24);
  ExpectFits(frame, 80, 24, "solo fight");
  const std::vector<int64_t> kept = {12, 13, 14, 15, 16, 17};
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(s->Row(static_cast<int64_t>(i) + 1), full[static_cast<size_t>(kept[i]) + 1]) << "map row " << kept[i];
  }
  EXPECT_TRUE(s->Row(static_cast<int64_t>(kept.size()) + 1).starts_with("┌")) << s->Text();
  EXPECT_GE(s->FindRow("@"), 1);

  // Exploring alone: the blank rows go first, every drawn row stays.
  game::GameState explore = FixtureGame(GamePhase::PhaseExploring, 1, 0);
  const auto exploreFull = MapRows(explore.Floor);
  auto e = ShowFrame(GameFrame(explore, 80, 24), 80, 24);
  int64_t row = 1;
  for (size_t r = 1; r < exploreFull.size(); ++r) {
    if (exploreFull[r].empty()) continue;
    EXPECT_EQ(e->Row(row++), exploreFull[r]) << "map row " << r - 1;
  }
  EXPECT_GE(e->FindRow("│ Nearby rooms:"), row);
}

// With four heroes the panel can be wider than 80 columns: the HP bars get shorter, then the
// names, and the right border stays on screen. At 100 columns nothing changes.
TEST(SmallTerminal, WidePanelKeepsItsRightBorder) {
  game::GameState st = FixtureGame(GamePhase::PhaseCombat, 4, 5);
  for (auto& p : st.Players) {
    p->Name = "Bartholomew the Bravest!";  // 24 columns
    p->Gold = 123456;
    for (int i = 0; i < 12; ++i) p->Inventory.push_back(entity::Item{"HP Potion", entity::ItemType::ItemConsumable, 30, 20});
    p->Relics.resize(10);
  }
  for (const int64_t width : {80, 90, 100}) {
    SCOPED_TRACE(width);
    const std::string frame = GameFrame(st, width, 60);
    ExpectFits(frame, width, 60, "wide panel");
    auto s = ShowFrame(frame, width, 60);
    ExpectBoxesWhole(*s, "wide panel");
    EXPECT_GE(s->FindRow("Gold: 123456  Items:12 Relics:10 │"), 0) << s->Text();
  }
  // The same panel, measured: at 120 columns the bars are 20 cells, at 80 shorter.
  auto wide = ShowFrame(GameFrame(st, 120, 60), 120, 60);
  EXPECT_GE(wide->FindRow("(Warrior) ████████████████████ 120/120"), 0) << wide->Text();
  auto narrow = ShowFrame(GameFrame(st, 80, 60), 80, 60);
  EXPECT_EQ(narrow->FindRow("████████████████████"), -1);
  EXPECT_GE(narrow->FindRow("(Warrior) ██████████"), 0) << narrow->Text();
}

// Eight nearby rooms make a line of 118 columns: at 80 it continues on a second line, at 120
// it is one line as before.
TEST(SmallTerminal, NearbyRoomsWrapInANarrowPanel) {
  game::GameState st = FixtureGame(GamePhase::PhaseExploring, 1, 0);
  st.Floor.Rooms.resize(9);
  for (size_t i = 6; i < 9; ++i) st.Floor.Rooms[i].Type = dungeon::RoomType::RoomTreasure;
  auto& here = st.Floor.Rooms[1].Neighbors;
  here = {};
  for (int64_t n : {0, 2, 3, 4, 5, 6, 7, 8}) here.push_back(n);
  const std::string all = "Nearby rooms: [0]Empty  [2]Treasure  [3]Shop  [4]Event  [5]Boss  [6]Treasure  [7]Treasure  [8]Treasure";
  auto wide = ShowFrame(GameFrame(st, 120, 50), 120, 50);
  EXPECT_GE(wide->FindRow("│ " + all), 0) << wide->Text();
  const std::string frame = GameFrame(st, 80, 24);
  ExpectFits(frame, 80, 24, "nearby");
  auto narrow = ShowFrame(frame, 80, 24);
  ExpectBoxesWhole(*narrow, "nearby");
  const int64_t row = narrow->FindRow("│ Nearby rooms: [0]Empty  [2]Treasure  [3]Shop  [4]Event  [5]Boss ");
  ASSERT_GE(row, 0) << narrow->Text();
  EXPECT_TRUE(narrow->Row(row + 1).starts_with("│               [6]Treasure  [7]Treasure  [8]Treasure")) << narrow->Text();
  EXPECT_TRUE(narrow->Row(row + 2).starts_with("│ Enter room number to move, [Q] quit"));
}

// One cache across a fight's frames gives exactly the frames a fresh drawing gives: timer-only
// frames, a hit, new targets, a log line, a dead monster, a resize, the end of the fight.
TEST(GameFrames, KeptPartsGiveTheSameFrames) {
  game::GameState st = FixtureGame(GamePhase::PhaseCombat, 3, 4);
  const auto t0 = game::Clock::now();
  st.TurnDeadline = t0 + std::chrono::seconds(5);
  ui::GameViewCache cache;
  int64_t width = 100, height = 50, cursor = 0;
  auto now = t0;
  const auto same = [&](const std::string& step) {
    SCOPED_TRACE(step);
    const std::string kept = ui::renderGame(st, width, height, cursor, cache, now);
    ui::GameViewCache fresh;
    EXPECT_EQ(kept, ui::renderGame(st, width, height, cursor, fresh, now));
  };
  for (int tick = 0; tick < 30; ++tick) {
    now = t0 + std::chrono::milliseconds(tick * 200);  // 5.0s down to past the deadline
    same("tick " + std::to_string(tick));
    if (tick == 5) st.Monsters[1]->HP -= 7;
    if (tick == 8) cursor = 2;
    if (tick == 11) st.CombatLog.push_back("Orc attacks Mi for 3 dmg");
    if (tick == 14) st.Monsters[0]->HP = 0;
    if (tick == 17) width = 80, height = 24;
    if (tick == 20) st.Players[1]->Gold += 5;
    if (tick == 23) height = 23;
    // The target moves (drawn in place) between other changes and on its own: onto living and
    // dead monsters and past the list's end.
    if (tick % 4 == 2 || tick % 7 == 3) cursor = (cursor + 3) % 6;
  }
  st.TurnDeadline = {};
  same("window closed");
  st.Phase = GamePhase::PhaseExploring;
  st.Monsters.clear();
  same("fight over");
  st.Floor.CurrentRoom = 2;
  st.Floor.Rooms[2].Visited = true;
  same("moved");
  st.Players[0]->Name = std::string(300, 'Z');
  st.CombatLog.push_back(std::string(300, 'Z') + " found 10 gold");
  same("long name");
}

}  // namespace
}  // namespace umbervault::ui_test

namespace umbervault::ui_test {
namespace {

// The lobby at 80x24 with more rooms than fit: header, key help and the cursor's row stay on
// screen, the list scrolls by one row at a time, only the rows shown are fetched, and Enter
// joins the row under the cursor.
TEST(SmallTerminal, LobbyScrollsWithTheCursor) {
  auto lobby = FixtureLobby(40);
  const auto order = lobby->ListRooms();
  ScreenDriver d(lobby.get(), nullptr, "", 80, 24);
  d.Type(kEnter);
  const auto& s = d.model().lobbyState;
  const std::string help = "[C] Create Room  [J] Join by Code  [Up/Down] Select  [Enter] Join  [Q] Back";
  const auto expectWindow = [&](int64_t cursor, int64_t first, bool entry = false) {
    SCOPED_TRACE("cursor " + std::to_string(cursor));
    const int64_t rows = entry ? 15 : 17;
    EXPECT_EQ(s.cursor, cursor);
    EXPECT_EQ(static_cast<int64_t>(s.rooms.size()), rows) << "only the rows shown are fetched";
    EXPECT_EQ(d.screen().Row(0), "── Lobby ──");
    EXPECT_EQ(d.screen().Row(23), help);
    for (int64_t i = 0; i < rows; ++i) {
      const auto& room = order[static_cast<size_t>(first + i)];
      EXPECT_TRUE(d.screen().Row(3 + i).starts_with(std::string(first + i == cursor ? "│ > " : "│   ") + room.Name + " [" + room.Code + "]"))
          << d.Text();
    }
    EXPECT_TRUE(d.screen().Row(3 + rows).starts_with("│   Rooms " + std::to_string(first + 1) + "-" +
                                                      std::to_string(first + rows) + " of 40"))
        << d.Text();
    ExpectBoxesWhole(d.screen(), "lobby");
  };
  expectWindow(0, 0);
  for (int i = 0; i < 16; ++i) d.Type(kDown);
  expectWindow(16, 0);
  d.Type(kDown);
  expectWindow(17, 1);  // one row further
  for (int i = 0; i < 30; ++i) d.Type(kDown);
  expectWindow(39, 23);  // the last room, bottom row
  for (int i = 0; i < 17; ++i) d.Type(kUp);
  expectWindow(22, 22);  // up past the top row: the window follows
  // The code entry takes two rows: the window shrinks around the cursor.
  for (int i = 0; i < 16; ++i) d.Type(kDown);
  expectWindow(38, 22);
  d.Type("j");
  expectWindow(38, 24, true);
  d.Type(kEsc);
  expectWindow(38, 23);  // grows back, filled to the last room

  // A taller terminal shows every room, as a lobby that fits always did.
  d.Resize(100, 50);
  EXPECT_EQ(s.rooms.size(), 40u);
  EXPECT_EQ(d.screen().FindRow("Rooms "), -1);
  EXPECT_TRUE(d.screen().Row(3 + 38).starts_with("│ > " + order[38].Name + " [" + order[38].Code + "]")) << d.Text();
  d.Resize(80, 24);
  expectWindow(38, 22);

  // Enter joins the room drawn under the cursor (a full one refuses).
  d.Type(kEnter);
  EXPECT_EQ(d.model().screen, ui::screen::screenLobby);
  for (int i = 0; i < 30; ++i) d.Type(kUp);
  expectWindow(8, 8);
  d.Type(kEnter);
  EXPECT_EQ(d.model().screen, ui::screen::screenClassSelect);
  EXPECT_EQ(d.model().roomCode, order[8].Code);
  const auto joined = lobby->GetRoom(order[8].Code);
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->Players.back(), "Adventurer");
}

}  // namespace
}  // namespace umbervault::ui_test

namespace umbervault::ui_test {
namespace {

// A real game through the terminal program at 80x24: title, lobby, class screen, exploring and
// a fight, each with what the player needs on screen and its boxes whole.
TEST(SmallTerminal, RealGameAt80x24) {
  UiEnv env(std::chrono::minutes(1));  // turns end only by the player's action
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    util::SeededRandom seeded(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    ScreenDriver d(env.lobby.get(), env.db.get(), "", 80, 24);
    EXPECT_TRUE(d.Shows("[Enter] Start  [Q] Quit"));
    d.Type(kEnter);
    EXPECT_TRUE(d.Shows("── Lobby ──"));
    EXPECT_TRUE(d.Shows("[C] Create Room"));
    d.Type("c");
    EXPECT_TRUE(d.Shows("[Up/Down] Select  [Enter] Confirm"));
    d.Type(kEnter);
    ASSERT_EQ(d.model().screen, ui::screen::screenGame);
    const game::GameState st = d.model().session->GetState();
    int64_t fight = -1;
    for (size_t i = 1; i < st.Floor.Rooms.size() && i < 10; ++i) {
      if (st.Floor.Rooms[i].Type == dungeon::RoomType::RoomCombat) fight = static_cast<int64_t>(i);
    }
    if (fight < 0) continue;
    for (const char* line : {"── Umbervault B1 ──", "│ Adventurer (Warrior) ", "│ Enter room number to move, [Q] quit"}) {
      EXPECT_TRUE(d.Shows(line)) << line << "\n" << d.Text();
    }
    ExpectBoxesWhole(d.screen(), "exploring");
    d.Type(std::string(1, static_cast<char>('0' + fight)));
    ASSERT_EQ(d.model().gameState.Phase, GamePhase::PhaseCombat);
    ASSERT_TRUE(d.WaitFor("│   Timer: ")) << d.Text();
    for (const char* line : {"── Umbervault B1 ──", "│ Adventurer (Warrior) ", "│ > [0] ", "│ [1]Attack  [2]Skill"}) {
      EXPECT_TRUE(d.Shows(line)) << line << "\n" << d.Text();
    }
    ExpectBoxesWhole(d.screen(), "fight");
    d.Type("1");
    ASSERT_TRUE(d.WaitFor("  > Adventurer hit ")) << d.Text();
    EXPECT_TRUE(d.Shows("│ Adventurer (Warrior) ")) << d.Text();
    ExpectBoxesWhole(d.screen(), "after a turn");
    return;
  }
  FAIL() << "no floor with a combat room for seeds 1 to 40";
}

}  // namespace
}  // namespace umbervault::ui_test
