// The spectator's screens through the terminal program with real game sessions, a real lobby
// and a real store: the list of running games, watching a two-player game as it changes, keys
// that never reach the game, the result screen and leaving.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dungeon/room.h"
#include "entity/player.h"
#include "game/session.h"
#include "support/vterm_screen.h"
#include "tui/program.h"
#include "tui/style.h"
#include "ui/watch_model.h"
#include "ui/watch_view.h"
#include "ui_env.h"
#include "screen_driver.h"

namespace umbervault::ui_test {
namespace {

using dungeon::RoomType;
using game::GamePhase;

// A spectator's model run by a real program, read back through libvterm (as ScreenDriver does
// for players).
class SpectatorDriver {
 public:
  SpectatorDriver(game::Lobby* lobby, store::DB* store, int64_t width = 100, int64_t height = 60)
      : model_(nullptr), program_(nullptr), screen_(width, height) {
    auto model = ui::NewSpectatorModel(width, height, lobby, store);
    model_ = model.get();
    program_ = std::make_unique<tui::Program>(std::move(model), tui::ProgramOptions{.Width = width, .Height = height});
    program_->Start();
    Flush();
  }

  ui::SpectatorModel& model() { return *model_; }
  tui::Program& program() { return *program_; }
  const testing::VtermScreen& screen() const { return screen_; }
  std::string Text() const { return screen_.Text(); }
  bool Shows(std::string_view text) const { return screen_.FindRow(text) >= 0; }
  bool Done() const { return program_->Done(); }

  // A lone ESC at the end counts as Esc after the program's wait for the rest of a sequence;
  // keys beyond one turn's share are handled in the turns the program asks for at once.
  void Type(std::string_view bytes) {
    const auto now = tui::Clock::now();
    program_->Feed(bytes, now);
    Step(now);
    if (bytes.ends_with('\x1b')) Step(now + tui::Program::EscapeWait);
    for (int turn = 0; turn < 1000; ++turn) {
      const auto next = program_->NextDeadline();
      if (!next || *next > tui::Clock::now()) break;
      Step();
    }
  }
  void Resize(int64_t width, int64_t height) {
    screen_.Resize(width, height);
    program_->Send(tui::WindowSizeMsg{width, height});
    Step();
  }

  // Runs the program's loop (its refresh ticks included) until pred holds or limit passes.
  bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    const auto end = tui::Clock::now() + limit;
    while (true) {
      Step();
      if (pred()) return true;
      if (program_->Done()) return false;
      const auto now = tui::Clock::now();
      if (now >= end) return false;
      auto until = std::min(end, now + std::chrono::milliseconds(10));
      if (auto next = program_->NextDeadline()) until = std::min(until, *next);
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      pollfd fd{program_->WakeFd(), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::max<int64_t>(wait.count(), 0)));
    }
  }
  bool WaitFor(std::string_view text, std::chrono::milliseconds limit = 10s) {
    return WaitUntil([&] { return Shows(text); }, limit);
  }

 private:
  void Step(tui::Clock::time_point now = tui::Clock::now()) {
    program_->Pump(now);
    Flush();
  }
  void Flush() { screen_.Feed(program_->TakeOutput()); }

  ui::SpectatorModel* model_;
  std::unique_ptr<tui::Program> program_;
  testing::VtermScreen screen_;
};

// A room named name with a started game of the given heroes (each with gold), held by a
// connected member in env.holds; its code.
std::string StartedGame(UiEnv& env, const std::string& name, const std::vector<entity::Class>& heroes,
                        int64_t gold = 0) {
  game::Lobby& lobby = *env.lobby;
  const std::string code = lobby.CreateRoom(name).value();
  env.holds.push_back(lobby.Hold(code, game::HoldKind::Member));  // its players are connected
  auto session = lobby.EnsureSession(code);
  for (entity::Class c : heroes) {
    EXPECT_TRUE(lobby.JoinRoom(code, "Adventurer").has_value());
    entity::Player hero = entity::NewPlayer("Adventurer", c);
    hero.Gold = gold;
    session->AddPlayer(std::move(hero));
  }
  session->StartGame();
  return code;
}

std::shared_ptr<game::GameSession> SessionOf(game::Lobby& lobby, const std::string& code) {
  return lobby.GetRoom(code)->Session;
}

// Uncleared rooms of the type on the current floor, reachable by one digit.
std::vector<int64_t> RoomsOf(const game::GameState& st, RoomType type) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < st.Floor.Rooms.size() && i < 10; ++i) {
    if (st.Floor.Rooms[i].Type == type && !st.Floor.Rooms[i].Cleared) out.push_back(static_cast<int64_t>(i));
  }
  return out;
}

std::string Repeat(std::string_view text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

std::string Digit(int64_t room) { return std::string(1, static_cast<char>('0' + room)); }

// Everything a key could change in a game, as text (the turn deadline aside: it is the clock's).
std::string Digest(const game::GameState& s) {
  std::ostringstream out;
  out << "floor " << s.FloorNum << " room " << s.Floor.CurrentRoom << " phase " << static_cast<int>(s.Phase)
      << " turn " << s.TurnNum << "/" << s.CombatTurn << " over " << s.GameOver << s.Victory << " solo "
      << s.SoloMode << "\n";
  for (const auto& r : s.Floor.Rooms) out << "room " << r.Visited << r.Cleared << "\n";
  for (const auto& p : s.Players) {
    out << "hero " << p->Name << " " << p->HP << "/" << p->MaxHP << " gold " << p->Gold << " items "
        << p->Inventory.size() << " relics " << p->Relics.size() << " dead " << p->Dead << "\n";
  }
  for (const auto& m : s.Monsters) out << "monster " << m->Name << " " << m->HP << " taunt " << m->TauntTurns << "\n";
  for (const auto& item : s.ShopItems) out << "offer " << item.Name << " " << item.Price << "\n";
  for (const auto& line : s.CombatLog) out << "log " << line << "\n";
  return out.str();
}

// A player's screen rows from the top down to the last non-empty one.
std::vector<std::string> GameRows(const testing::VtermScreen& screen) {
  std::vector<std::string> rows = screen.Rows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// The game part of the spectator's screen: every row above the status line, trailing empty
// rows left out.
std::vector<std::string> WatchedRows(const testing::VtermScreen& screen) {
  std::vector<std::string> rows = screen.Rows();
  rows.pop_back();  // the status line
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

TEST(SpectatorLobby, ListsRunningGamesOnlyAndRefreshesItself) {
  UiEnv env;  // short turn windows: a fight goes on by itself, a boss wipes the party
  SpectatorDriver s(env.lobby.get(), env.db.get());
  EXPECT_TRUE(s.Shows("── Watch a Game ──")) << s.Text();
  EXPECT_EQ(s.screen().Row(3), "│   No game is running right now. │");
  EXPECT_TRUE(s.Shows("[Up/Down] Select  [Enter] Watch  [Q] Quit"));
  EXPECT_TRUE(s.screen().Row(2).starts_with("╭"));
  // Enter and the arrows on an empty list do nothing.
  for (std::string_view key : {kEnter, kUp, kDown}) s.Type(key);
  EXPECT_EQ(s.model().screen, ui::SpectatorScreen::spectatorLobby);

  // Not listed: a room without a game and a room whose game was never started.
  ASSERT_TRUE(env.lobby->CreateRoom("Empty Room").has_value());
  const std::string unstarted = env.lobby->CreateRoom("Unstarted Room").value();
  env.lobby->EnsureSession(unstarted)->AddPlayer(entity::NewPlayer("Adventurer", entity::Class::ClassMage));

  // Nor a game nobody is connected to any more.
  const std::string left = StartedGame(env, "Left Room", {entity::Class::ClassWarrior});
  env.holds.pop_back();

  const std::string first = StartedGame(env, "First Room", {entity::Class::ClassWarrior});
  const std::string second = StartedGame(env, "Evil\x1b[31m Name That Is Far Too Long For The List",
                                         {entity::Class::ClassMage, entity::Class::ClassRogue});
  // The list reloads by itself within a second: newest first, names cleaned and cut.
  ASSERT_TRUE(s.WaitFor("[" + first + "]", 5s)) << s.Text();
  EXPECT_FALSE(s.Shows("Empty Room"));
  EXPECT_FALSE(s.Shows("Unstarted Room"));
  EXPECT_FALSE(s.Shows("[" + left + "]"));
  EXPECT_EQ(s.screen().Row(3), "│ > [" + second + "] Evil[31m Name That Is F…  B1   2 heroes  exploring │") << s.Text();
  EXPECT_EQ(s.screen().Row(4), "│   [" + first + "] First Room                B1   1 hero    exploring │");
  EXPECT_EQ(s.screen().Row(5), "╰" + Repeat("─", 61) + "╯") << "one box around the rows";

  // A fight shows at the next reload; the cursor stays on the room it is on.
  s.Type(kDown);
  auto secondSession = SessionOf(*env.lobby, second);
  secondSession->EnterRoom(static_cast<int64_t>(secondSession->GetState().Floor.Rooms.size()) - 1);
  ASSERT_TRUE(s.WaitFor("B1   2 heroes  fighting", 5s)) << s.Text();
  EXPECT_TRUE(s.screen().Row(4).starts_with("│ > [" + first + "]")) << s.Text();

  // A game that ends leaves the list at the next reload; the cursor follows its room up.
  ASSERT_TRUE(s.WaitUntil([&] { return secondSession->GetState().GameOver; }, 60s));
  ASSERT_TRUE(s.WaitUntil([&] { return !s.Shows("[" + second + "]"); }, 5s)) << s.Text();
  EXPECT_TRUE(s.screen().Row(3).starts_with("│ > [" + first + "]")) << s.Text();
  // Nothing of this joined a room or added a hero.
  EXPECT_EQ(env.lobby->GetRoom(first)->Players.size(), 1u);
  EXPECT_EQ(SessionOf(*env.lobby, first)->GetState().Players.size(), 1u);
}

// The lobby lists full rooms after joinable ones; the spectator's list is newest first throughout.
TEST(SpectatorLobby, NewestGameFirstWhetherItsRoomIsFullOrNot) {
  UiEnv env(std::chrono::minutes(1));
  using entity::Class;
  const std::string older = StartedGame(env, "Older Room", {Class::ClassMage});
  const std::string full = StartedGame(env, "Full Room",
                                       {Class::ClassWarrior, Class::ClassMage, Class::ClassHealer, Class::ClassRogue});
  const std::string newest = StartedGame(env, "Newest Room", {Class::ClassRogue});
  ASSERT_EQ(env.lobby->ListRooms().front().Code, newest);
  ASSERT_EQ(env.lobby->ListRooms().back().Code, full) << "the lobby puts the full room last";
  ui::SpectatorLobbyState state;
  ui::refreshSpectatorLobby(state, env.lobby.get());
  std::vector<std::string> codes;
  for (const auto& room : state.rooms) codes.push_back(room.Code);
  EXPECT_EQ(codes, (std::vector<std::string>{newest, full, older}));
}

// Names are cleaned and cut to 24 columns by display width (ending in "…" when cut), so every
// row keeps its columns.
TEST(SpectatorLobby, RowsKeepTheirColumnsWhateverTheName) {
  struct Case {
    std::string name, drawn;
  };
  const Case cases[] = {
      {"Adventurer's Room", "Adventurer's Room       "},
      {"", "                        "},
      {"Exactly twenty-four cols", "Exactly twenty-four cols"},
      {"Twenty-five columns long!", "Twenty-five columns lon…"},
      {"\x1b]0;title\x07" "Bell\r\nRoom", "]0;titleBellRoom        "},
      {"日本語の部屋日本語の部屋日本語", "日本語の部屋日本語の部… "},  // 2 columns each: 11 and "…"
      {"a日本語の部屋日本語の部屋日本", "a日本語の部屋日本語の部…"},
      {"Zoe\xcc\x81 ░", "Zoe\xcc\x81 ░" + std::string(19, ' ')},  // a combining accent takes none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    ui::SpectatorLobbyState state;
    state.rooms.push_back(ui::WatchRoom{.Code = "ABCD", .Name = c.name, .Floor = 12, .Heroes = 3,
                                        .Phase = GamePhase::PhaseShop, .Session = nullptr});
    const std::string view = ui::renderSpectatorLobby(state, 80, 24);
    const std::string row = "│ > [ABCD] " + c.drawn + "  B12  3 heroes  shop      │";
    EXPECT_NE(view.find(row), std::string::npos) << view;
    EXPECT_EQ(tui::LineWidth(row), 63);
  }
}

TEST(SpectatorLobby, ScrollsToKeepTheCursorShownAt80x24) {
  UiEnv env(std::chrono::minutes(1));
  std::vector<std::string> codes;  // oldest first
  for (int i = 0; i < 30; ++i) codes.push_back(StartedGame(env, "Room " + std::to_string(i), {entity::Class::ClassRogue}));
  SpectatorDriver s(env.lobby.get(), env.db.get(), 80, 24);
  const auto header = [&] { return s.screen().Row(0) == "── Watch a Game ──"; };
  const auto help = [&] { return s.screen().Row(23) == "[Up/Down] Select  [Enter] Watch  [Q] Quit"; };
  // Rows 3 to 20: eighteen games, the newest at the top.
  EXPECT_TRUE(header()) << s.Text();
  EXPECT_TRUE(help());
  EXPECT_TRUE(s.screen().Row(3).starts_with("│ > [" + codes[29] + "] Room 29 ")) << s.Text();
  EXPECT_TRUE(s.screen().Row(20).starts_with("│   [" + codes[12] + "] Room 12 "));
  EXPECT_TRUE(s.screen().Row(21).starts_with("╰"));

  for (int i = 1; i < 30; ++i) {
    s.Type(kDown);
    const std::string selected = "│ > [" + codes[static_cast<size_t>(29 - i)] + "]";
    ASSERT_TRUE(s.Shows(selected)) << i << "\n" << s.Text();
    ASSERT_TRUE(header() && help()) << s.Text();
  }
  EXPECT_TRUE(s.screen().Row(20).starts_with("│ > [" + codes[0] + "] Room 0 ")) << s.Text();
  s.Type(kDown);  // the last row stays selected
  EXPECT_TRUE(s.screen().Row(20).starts_with("│ > [" + codes[0] + "]"));
  // Up scrolls back only once the cursor leaves the top row shown.
  for (int i = 0; i < 17; ++i) s.Type(kUp);
  EXPECT_TRUE(s.screen().Row(3).starts_with("│ > [" + codes[17] + "]")) << s.Text();
  s.Type(kUp);
  EXPECT_TRUE(s.screen().Row(3).starts_with("│ > [" + codes[18] + "]")) << s.Text();
  EXPECT_TRUE(s.screen().Row(20).starts_with("│   [" + codes[1] + "]"));
  // A taller window shows more rows, the cursor's among them.
  s.Resize(80, 40);
  EXPECT_TRUE(s.Shows("│ > [" + codes[18] + "]")) << s.Text();
  EXPECT_TRUE(s.screen().Row(32).starts_with("│   [" + codes[0] + "]")) << s.Text();
  EXPECT_EQ(s.screen().Scrolls(), 0);
  s.Resize(79, 24);
  EXPECT_EQ(s.Text(), "Terminal too small (79x24). Minimum: 80x24.");
}

// Title, lobby, a new room (or the room code), the class at classIdx, the game screen.
void PlayInRoom(ScreenDriver& d, const std::string& code, int64_t classIdx) {
  d.Type(kEnter);
  d.Type(code.empty() ? std::string("c") : "j" + code + "\r");
  ASSERT_EQ(d.model().screen, ui::screen::screenClassSelect);
  for (int64_t i = 0; i < 3; ++i) d.Type(kUp);
  for (int64_t i = 0; i < classIdx; ++i) d.Type(kDown);
  d.Type(kEnter);
  ASSERT_EQ(d.model().screen, ui::screen::screenGame);
}

TEST(Watching, SeesATwoPlayerGameChangeAsThePlayersAct) {
  UiEnv env(std::chrono::minutes(1));  // a turn closes on both players' submissions
  for (int attempt = 0; attempt < 40; ++attempt) {
    ScreenDriver a(env.lobby.get(), env.db.get(), "SHA256:a");
    PlayInRoom(a, "", 0);
    const game::GameState start = a.model().session->GetState();
    const auto combat = RoomsOf(start, RoomType::RoomCombat);
    auto quiet = RoomsOf(start, RoomType::RoomEmpty);
    const auto treasure = RoomsOf(start, RoomType::RoomTreasure);
    quiet.insert(quiet.end(), treasure.begin(), treasure.end());
    std::erase(quiet, 0);
    if (combat.empty() || quiet.empty()) continue;
    const std::string code = a.model().roomCode;
    ScreenDriver b(env.lobby.get(), env.db.get(), "SHA256:b");
    PlayInRoom(b, code, 1);

    SpectatorDriver s(env.lobby.get(), env.db.get());
    ASSERT_TRUE(s.WaitFor("│ > [" + code + "] Adventurer's Room         B1   2 heroes  exploring")) << s.Text();
    s.Type(kEnter);
    ASSERT_EQ(s.model().screen, ui::SpectatorScreen::spectatorWatch);
    EXPECT_EQ(s.screen().Row(59), "Watching " + code + " — [q] back to the list");
    a.Type("x");  // the player's screen takes a fresh snapshot too
    EXPECT_EQ(WatchedRows(s.screen()), GameRows(a.screen())) << s.Text() << "\n---\n" << a.Text();

    // A move: the spectator's screen follows within its refresh and matches the player's.
    a.Type(Digit(quiet.front()));
    ASSERT_TRUE(s.WaitUntil([&] { return WatchedRows(s.screen()) == GameRows(a.screen()); }, 5s))
        << s.Text() << "\n---\n" << a.Text();
    EXPECT_EQ(s.model().gameState.Floor.CurrentRoom, quiet.front());

    // A fight: the panel, the timer counting down at the fight's refresh, no target marker.
    a.Type(Digit(combat.front()));
    ASSERT_TRUE(s.WaitFor("│ [1]Attack  [2]Skill  [3]Item  [4]Flee  [5]Wait  [Tab]Target", 5s)) << s.Text();
    EXPECT_EQ(ui::refreshWatched(s.model()), ui::watchFightRefresh);
    ASSERT_TRUE(s.WaitFor("│   Timer: ", 5s)) << s.Text();
    const int64_t timerRow = s.screen().FindRow("│   Timer: ");
    const std::string timer = s.screen().Row(timerRow);
    ASSERT_TRUE(s.WaitUntil([&] { return s.screen().Row(timerRow) != timer; }, 5s)) << timer;
    EXPECT_TRUE(s.Shows("│   [0] ")) << s.Text();
    EXPECT_FALSE(s.Shows("│ > [")) << "a spectator aims at nothing";

    // A log line: both heroes act, the turn resolves, the spectator sees its last line.
    auto session = a.model().session;
    const std::vector<std::string> entered = session->GetState().CombatLog;
    a.Type("1");
    b.Type("1");
    ASSERT_TRUE(s.WaitUntil([&] { return session->GetState().CombatLog != entered; }, 5s));
    const std::vector<std::string> log = session->GetState().CombatLog;
    ASSERT_FALSE(log.empty());
    ASSERT_TRUE(s.WaitFor("  > " + log.back(), 5s)) << log.back() << "\n" << s.Text();
    EXPECT_EQ(s.screen().Row(59), "Watching " + code + " — [q] back to the list");

    // Never counted: the room still has its two players, the game its two heroes.
    EXPECT_EQ(env.lobby->GetRoom(code)->Players.size(), 2u);
    EXPECT_EQ(session->GetState().Players.size(), 2u);
    s.Type("q");
    EXPECT_EQ(s.model().screen, ui::SpectatorScreen::spectatorLobby);
    const std::string phase(ui::phaseLabel(session->GetState().Phase));
    EXPECT_TRUE(s.Shows("│ > [" + code + "] Adventurer's Room         B1   2 heroes  " + phase)) << s.Text();
    return;
  }
  FAIL() << "no floor with a combat room and a quiet room";
}

// Every key a player uses, and some nobody does.
const std::vector<std::string>& AllKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (char c = '0'; c <= '9'; ++c) k.emplace_back(1, c);
    for (std::string_view key : {kTab, kEnter, kEsc, kBackspace, kUp, kDown}) k.emplace_back(key);
    for (const char* key : {"c", "j", "x", "Q", " ", "\x1bOP"}) k.emplace_back(key);
    return k;
  }();
  return keys;
}

// One hero with gold to spend: a single action submitted in its name would end the turn, a
// purchase would succeed, a digit would move the party.
TEST(Watching, NoKeyChangesTheGame) {
  UiEnv env(std::chrono::minutes(1));  // nothing happens in a fight unless the hero acts
  for (int attempt = 0; attempt < 60; ++attempt) {
    const std::string code = StartedGame(env, "Watched", {entity::Class::ClassWarrior}, 500);
    auto session = SessionOf(*env.lobby, code);
    const game::GameState start = session->GetState();
    const auto combat = RoomsOf(start, RoomType::RoomCombat);
    const auto shops = RoomsOf(start, RoomType::RoomShop);
    if (combat.empty() || shops.empty()) continue;

    SpectatorDriver s(env.lobby.get(), env.db.get());
    ASSERT_TRUE(s.WaitFor("[" + code + "]")) << s.Text();
    while (!s.screen().Row(s.screen().FindRow("[" + code + "]")).starts_with("│ > ")) s.Type(kDown);
    s.Type(kEnter);
    ASSERT_EQ(s.model().screen, ui::SpectatorScreen::spectatorWatch);

    struct Phase {
      const char* what;
      std::function<void()> enter;
      GamePhase phase;
    };
    const Phase phases[] = {
        {"exploring", [] {}, GamePhase::PhaseExploring},
        {"shop", [&] { session->EnterRoom(shops.front()); }, GamePhase::PhaseShop},
        {"combat", [&] { session->LeaveShop(); session->EnterRoom(combat.front()); }, GamePhase::PhaseCombat},
    };
    for (const Phase& phase : phases) {
      SCOPED_TRACE(phase.what);
      phase.enter();
      ASSERT_EQ(session->GetState().Phase, phase.phase);
      ASSERT_TRUE(s.WaitUntil([&] { return s.model().gameState.Phase == phase.phase; }, 5s));
      for (const auto& item : session->GetState().ShopItems) ASSERT_LE(item.Price, 500) << "the hero could buy it";
      const std::string before = Digest(session->GetState());
      for (const std::string& key : AllKeys()) {
        SCOPED_TRACE(::testing::Message() << "key " << ::testing::PrintToString(key));
        s.Type(key);
        EXPECT_EQ(Digest(session->GetState()), before);
        EXPECT_EQ(s.model().screen, ui::SpectatorScreen::spectatorWatch);
      }
      // q leaves the game (in the shop: the shop stays open), Enter comes back to it.
      s.Type("q");
      EXPECT_EQ(s.model().screen, ui::SpectatorScreen::spectatorLobby);
      EXPECT_EQ(Digest(session->GetState()), before);
      ASSERT_TRUE(s.Shows("│ > [" + code + "]")) << s.Text();
      s.Type(kEnter);
      ASSERT_EQ(s.model().screen, ui::SpectatorScreen::spectatorWatch);
      // A refresh later, still nothing has changed.
      const uint64_t generation = s.model().tickGeneration;
      ASSERT_TRUE(s.WaitUntil([&] { return s.model().tickGeneration > generation; }, 5s));
      EXPECT_EQ(Digest(session->GetState()), before);
      EXPECT_EQ(env.lobby->GetRoom(code)->Players.size(), 1u);
      EXPECT_EQ(session->GetState().Players.size(), 1u);
    }
    EXPECT_TRUE(env.db->TopRuns(10).value().empty());
    // The hero's own action does end the turn, and the spectator sees it.
    const std::string before = Digest(session->GetState());
    ASSERT_TRUE(session->SubmitAction(0, game::PlayerAction{game::ActionType::ActionAttack, 0}));
    EXPECT_TRUE(s.WaitUntil([&] { return Digest(s.model().gameState) != before; }, 5s));
    return;
  }
  FAIL() << "no floor with a combat room and a shop";
}

TEST(Watching, FollowsTheGameToItsResultAndBackOnAnyKey) {
  UiEnv env;  // short windows: nobody acts and the boss wipes the party
  ScreenDriver a(env.lobby.get(), env.db.get(), "SHA256:a");
  PlayInRoom(a, "", 1);
  const std::string code = a.model().roomCode;
  ScreenDriver b(env.lobby.get(), env.db.get(), "SHA256:b");
  PlayInRoom(b, code, 1);

  SpectatorDriver s(env.lobby.get(), env.db.get(), 80, 24);
  ASSERT_TRUE(s.WaitFor("[" + code + "]")) << s.Text();
  s.Type(kEnter);
  EXPECT_EQ(s.screen().Row(23), "Watching " + code + " — [q] back to the list") << s.Text();
  EXPECT_EQ(ui::refreshWatched(s.model()), ui::spectatorRefresh) << "once a second outside a fight";

  const int64_t boss = static_cast<int64_t>(a.model().gameState.Floor.Rooms.size()) - 1;
  a.Type(Digit(boss));
  ASSERT_TRUE(s.WaitFor("GAME OVER", 60s)) << s.Text();
  EXPECT_EQ(s.model().screen, ui::SpectatorScreen::spectatorResult);
  EXPECT_TRUE(s.Shows("Floor Reached: B1"));
  EXPECT_TRUE(s.Shows("── Rankings ──"));
  EXPECT_EQ(s.screen().Row(23), "Watching " + code + " — the game is over, any key back to the list");
  EXPECT_EQ(s.screen().Scrolls(), 0);

  // A player's screen saves its run when it sees the end; the spectator's rankings follow.
  ASSERT_TRUE(a.WaitFor("GAME OVER")) << a.Text();
  ASSERT_TRUE(s.WaitFor("  1. Adventurer — B1 (Score: ", 5s)) << s.Text();
  EXPECT_FALSE(s.Shows("  2. "));
  EXPECT_EQ(env.db->TopRuns(10).value().size(), 1u) << "the spectator saved no run";

  s.Type("x");
  EXPECT_EQ(s.model().screen, ui::SpectatorScreen::spectatorLobby);
  EXPECT_EQ(s.screen().Row(3), "│   No game is running right now. │") << s.Text();
  EXPECT_EQ(env.lobby->GetRoom(code)->Players.size(), 2u);
}

TEST(Spectator, LeavingKeys) {
  struct Case {
    const char* what;
    ui::SpectatorScreen screen;
    std::string key;
    bool quits;
    ui::SpectatorScreen next;
  };
  using enum ui::SpectatorScreen;
  const Case cases[] = {
      {"list q", spectatorLobby, "q", true, spectatorLobby},
      {"list Ctrl+C", spectatorLobby, std::string(kCtrlC), true, spectatorLobby},
      {"list Q", spectatorLobby, "Q", false, spectatorLobby},
      {"list Esc", spectatorLobby, std::string(kEsc), false, spectatorLobby},
      {"watch q", spectatorWatch, "q", false, spectatorLobby},
      {"watch Ctrl+C", spectatorWatch, std::string(kCtrlC), true, spectatorWatch},
      {"watch Q", spectatorWatch, "Q", false, spectatorWatch},
      {"result q", spectatorResult, "q", false, spectatorLobby},
      {"result Enter", spectatorResult, std::string(kEnter), false, spectatorLobby},
      {"result Ctrl+C", spectatorResult, std::string(kCtrlC), true, spectatorResult},
  };
  UiEnv env(std::chrono::minutes(1));
  const std::string code = StartedGame(env, "Room", {entity::Class::ClassRogue});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpectatorDriver s(env.lobby.get(), env.db.get());
    if (c.screen != spectatorLobby) s.Type(kEnter);
    if (c.screen == spectatorResult) {
      s.model().screen = spectatorResult;  // as if the game had ended
      s.model().gameState.GameOver = true;
    }
    s.Type(c.key);
    EXPECT_EQ(s.Done(), c.quits);
    if (c.quits) {
      EXPECT_FALSE(s.screen().AltScreen()) << "the terminal was restored";
    } else {
      EXPECT_EQ(s.model().screen, c.next);
    }
  }
}

// Keys that leave a game for the list, however many arrive at once, reload the list once, when
// the frame is drawn; the watched room is held only while it is watched.
TEST(Spectator, RepeatedKeysReloadTheListOncePerFrame) {
  UiEnv env(std::chrono::minutes(1));
  const std::string code = StartedGame(env, "Room", {entity::Class::ClassRogue});
  SpectatorDriver s(env.lobby.get(), env.db.get());
  ASSERT_TRUE(s.Shows("[" + code + "]")) << s.Text();
  const int64_t before = s.model().list.loads;
  s.Type(Repeat(std::string(kEnter) + "q", 50));
  EXPECT_EQ(s.model().screen, ui::SpectatorScreen::spectatorLobby);
  // 100 keys take two pumps (at most MaxPerPump keys each): one reload per frame drawn.
  constexpr int64_t pumps = (100 + tui::Program::MaxPerPump - 1) / tui::Program::MaxPerPump;
  EXPECT_GE(s.model().list.loads, before + 1);
  EXPECT_LE(s.model().list.loads, before + pumps);
  EXPECT_TRUE(s.Shows("│ > [" + code + "]")) << s.Text();
  EXPECT_FALSE(s.model().watchHold);
  s.Type(kEnter);
  EXPECT_TRUE(s.model().watchHold);
  EXPECT_EQ(s.model().watchHold.code(), code);
}

TEST(Spectator, OnlyTheExactNameWatches) {
  const std::pair<std::string, bool> cases[] = {
      {"watch", true},
      {std::string("watch\0x", 7), false},
      {std::string("watch\0", 6), false},
      {std::string("\0watch", 6), false},
      {"Watch", false},
      {"watcher", false},
      {"watc", false},
      {"", false},
  };
  for (const auto& [name, spectator] : cases) {
    EXPECT_EQ(ui::IsSpectatorName(name), spectator) << ::testing::PrintToString(name);
  }
}

}  // namespace
}  // namespace umbervault::ui_test
