// The spectator's model: a connection that watches running games and never plays. Three
// screens: the list of running games, the watched game's screen and, once that game is over,
// its result. One per connection, driven by that connection's tui::Program on its loop thread
// only. It owns none of the lobby, store or game sessions it refers to; it reads games only
// through GetState snapshots and never adds a hero, submits an action, moves the party, buys,
// saves a run or joins a room.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "game/lobby.h"
#include "game/session.h"
#include "store/db.h"
#include "tui/program.h"
#include "ui/game_view.h"
#include "ui/watch_list.h"

namespace umbervault::ui {

enum class SpectatorScreen : int64_t {
  spectatorLobby = 0,   // the list of running games
  spectatorWatch = 1,   // one game's screen
  spectatorResult = 2,  // the watched game's result with the rankings
};

// Asks the showing screen to refresh. Only the chain of the current generation counts: a
// screen change starts a new chain, and ticks of an older one are dropped.
struct SpectatorTickMsg {
  uint64_t generation = 0;
};

// How often the list, a game outside a fight and the result's rankings are refreshed.
inline constexpr std::chrono::milliseconds spectatorRefresh{1000};

// The monster index the spectator's game screen marks: none (a spectator aims at nothing).
inline constexpr int64_t spectatorTarget = -1;

struct SpectatorModel final : tui::Model {
  int64_t width = 80;   // never 0
  int64_t height = 24;  // never 0
  game::Lobby* lobby = nullptr;  // shared, may be absent
  store::DB* store = nullptr;    // shared, may be absent
  SpectatorScreen screen = SpectatorScreen::spectatorLobby;
  SpectatorLobbyState list;
  WatchRoom watched;                        // the game on the watch and result screens
  game::GameState gameState;                // its last snapshot
  std::vector<store::RunRecord> rankings;   // TopRuns(10) as last read, for the result screen
  GameViewCache gameView;
  uint64_t tickGeneration = 0;              // generation of the one live refresh chain
  game::RoomHold watchHold;                 // the watched room, kept from retiring meanwhile
  // The list is reloaded by the next View, not by each key that asks for it: a client
  // repeating keys costs one reload per frame at most.
  bool listStale = false;

  tui::Cmd Init() override;
  tui::Cmd Update(const tui::Msg& msg) override;
  std::string View() override;
};

// A spectator on the list of running games (loaded now). A width or height of 0 becomes 80 or 24.
std::unique_ptr<SpectatorModel> NewSpectatorModel(int64_t width, int64_t height, game::Lobby* lobby,
                                                  store::DB* store);

// Starts a new refresh chain: a SpectatorTickMsg of a new generation after delay.
tui::Cmd restartRefresh(SpectatorModel& m, std::chrono::milliseconds delay);

// Switches to watching room (snapshot taken now; the result screen if its game is already over).
tui::Cmd startWatching(SpectatorModel& m, const WatchRoom& room);

// Back to the list of running games, reloaded when it is drawn next.
tui::Cmd backToList(SpectatorModel& m);

// True for the spectator's user name: exactly the five bytes "watch", compared on all of them
// (a longer name, one with a NUL among its bytes too, is a player's).
bool IsSpectatorName(std::string_view user);

}  // namespace umbervault::ui
