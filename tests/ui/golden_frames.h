// Every screen in its phases and party sizes, drawn by the Model at a given terminal size from
// fixed states: the frames that tests compare with known-good copies (tests/ui/golden) and
// check at small sizes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "game/lobby.h"
#include "store/db.h"
#include "support/scripted_random.h"
#include "tui/keys.h"
#include "ui/game_view.h"
#include "ui/model.h"
#include "ui/result_view.h"
#include "util/random.h"

namespace umbervault::ui_test {

struct NamedFrame {
  std::string name;
  std::string text;
};

// A lobby of count rooms with the codes AAAA, AAAB, ... in creation order (scripted draws);
// room i is named after player i and has (i % 5) members, so some are full.
inline std::unique_ptr<game::Lobby> FixtureLobby(int64_t count, std::vector<std::string> names = {"Adventurer"}) {
  auto lobby = game::NewLobby();
  std::vector<util::Draw> draws;
  for (int64_t i = 0; i < count; ++i) {
    for (int64_t k = 3; k >= 0; --k) {
      int64_t v = i;
      for (int64_t j = 0; j < k; ++j) v /= 24;
      draws.emplace_back(v % 24);
    }
  }
  util::ScriptedRandom script(std::move(draws));
  for (int64_t i = 0; i < count; ++i) {
    const std::string& owner = names[static_cast<size_t>(i) % names.size()];
    auto code = lobby->CreateRoom(owner + "'s Room");
    for (int64_t p = 0; p < i % 5 && code.has_value(); ++p) (void)lobby->JoinRoom(*code, owner);
  }
  return lobby;
}

inline std::unique_ptr<ui::Model> ScreenModel(ui::screen screen, int64_t width, int64_t height) {
  auto m = ui::NewModel(width, height, "", nullptr, nullptr);
  m->playerName = "Adventurer";
  m->screen = screen;
  return m;
}

// A model on the lobby screen of lobby, after keys.
inline std::string LobbyFrame(game::Lobby& lobby, int64_t width, int64_t height, const std::vector<tui::KeyMsg>& keys) {
  auto m = ui::NewModel(width, height, "", &lobby, nullptr);
  m->playerName = "Adventurer";
  m->screen = ui::screen::screenLobby;
  ui::withRefreshedLobby(*m);
  for (const auto& k : keys) m->Update(tui::Msg(k));
  return m->View();
}

// Through the Model's View; below the Model's smallest size, as a spectator's screen draws it
// (renderGame itself, one row less for its status line).
inline std::string GameFrame(const game::GameState& st, int64_t width, int64_t height, int64_t cursor = 0) {
  if (height < ui::minHeight) return ui::renderGame(st, width, height, cursor);
  auto m = ScreenModel(ui::screen::screenGame, width, height);
  m->gameState = st;
  m->targetCursor = cursor;
  return m->View();
}

inline std::vector<store::RunRecord> FixtureRankings(size_t count) {
  std::vector<store::RunRecord> runs;
  const char* names[] = {"Adventurer", "Bartholomew the Brave", "Mi"};
  for (size_t i = 0; i < count; ++i) {
    runs.push_back(store::RunRecord{names[i % 3], 20 - static_cast<int64_t>(i), 5000 - static_cast<int64_t>(i) * 7});
  }
  return runs;
}

// The frames of every screen at width x height.
inline std::vector<NamedFrame> AllFrames(int64_t width, int64_t height) {
  using game::GamePhase;
  std::vector<NamedFrame> out;
  out.push_back({"title", ScreenModel(ui::screen::screenTitle, width, height)->View()});
  {
    auto empty = FixtureLobby(0);
    out.push_back({"lobby_empty", LobbyFrame(*empty, width, height, {})});
    auto three = FixtureLobby(3);
    out.push_back({"lobby_3_down", LobbyFrame(*three, width, height, {tui::SpecialKey(tui::KeyCode::KeyDown)})});
    out.push_back({"lobby_3_entry", LobbyFrame(*three, width, height, {tui::RuneKey("j"), tui::RuneKey("a"), tui::RuneKey("b")})});
    auto many = FixtureLobby(17);
    out.push_back({"lobby_17", LobbyFrame(*many, width, height, {})});
  }
  {
    auto m = ScreenModel(ui::screen::screenClassSelect, width, height);
    m->classState.cursor = 2;
    out.push_back({"class", m->View()});
  }
  for (size_t heroes : {1, 2, 4}) {
    out.push_back({"explore_" + std::to_string(heroes), GameFrame(FixtureGame(GamePhase::PhaseExploring, heroes, 0), width, height)});
  }
  out.push_back({"explore_1_nolog", GameFrame(FixtureGame(GamePhase::PhaseExploring, 1, 0, 0), width, height)});
  const struct {
    size_t heroes, monsters;
  } fights[] = {{1, 1}, {1, 3}, {2, 3}, {3, 4}, {4, 5}};
  for (const auto& f : fights) {
    out.push_back({"combat_" + std::to_string(f.heroes) + "x" + std::to_string(f.monsters),
                   GameFrame(FixtureGame(GamePhase::PhaseCombat, f.heroes, f.monsters), width, height, 1)});
  }
  {
    // Everything seen, the party in the bottom row of rooms.
    game::GameState deep = FixtureGame(GamePhase::PhaseCombat, 4, 5);
    deep.Floor = FixtureFloor(3, 4, {0, 1, 2, 3, 5});
    out.push_back({"combat_4x5_room4", GameFrame(deep, width, height, 3)});
    deep.Phase = GamePhase::PhaseExploring;
    deep.Monsters.clear();
    out.push_back({"explore_4_room4", GameFrame(deep, width, height)});
  }
  {
    game::GameState noFloor;
    noFloor.Players = FixtureParty(1);
    out.push_back({"game_nofloor", GameFrame(noFloor, width, height)});
    out.push_back({"game_shopphase_3", GameFrame(FixtureGame(GamePhase::PhaseShop, 3, 0), width, height)});
  }
  {
    auto m = ScreenModel(ui::screen::screenShop, width, height);
    m->gameState.ShopItems = {{"HP Potion", entity::ItemType::ItemConsumable, 30, 20},
                              {"Iron Sword", entity::ItemType::ItemWeapon, 5, 61},
                              {"Iron Shield", entity::ItemType::ItemArmor, 2, 30}};
    out.push_back({"shop", m->View()});
  }
  out.push_back({"result_over_10", ui::renderResult(false, 7, FixtureRankings(10))});
  out.push_back({"result_victory_0", ui::renderResult(true, 20, {})});
  return out;
}

}  // namespace umbervault::ui_test
