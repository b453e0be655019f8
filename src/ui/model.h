// The per-connection session model: the state of one player's screens, the dispatch of
// messages and drawing to the screen that is showing, and the key predicates every screen
// uses. One Model per connection, driven by that connection's tui::Program on its loop thread
// only. The model owns none of the lobby, store or game session it refers to: they are shared
// by every connection, outlive every model and do their own locking.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "game/lobby.h"
#include "game/session.h"
#include "store/db.h"
#include "tui/keys.h"
#include "tui/program.h"
#include "ui/class_view.h"
#include "ui/game_view.h"
#include "ui/lobby_view.h"
#include "ui/store_requests.h"

namespace umbervault::ui {

// The screen that is showing.
enum class screen : int64_t {
  screenTitle = 0,
  screenLobby = 1,
  screenClassSelect = 2,
  screenGame = 3,
  screenShop = 4,
  screenResult = 5,
};

// Asks the game screen to refresh its snapshot; only pollState makes it.
struct tickMsg {};

// How often the game screen polls the game while a fight lasts.
inline constexpr std::chrono::milliseconds pollInterval{200};

// Smallest terminal the screens are drawn on; below it only a size line shows.
inline constexpr int64_t minWidth = 80;
inline constexpr int64_t minHeight = 24;

struct Model final : tui::Model {
  int64_t width = minWidth;    // never 0
  int64_t height = minHeight;  // never 0
  std::string fingerprint;     // "SHA256:..." of the client's key, or empty
  std::string sourceAddress;   // the client's address (no port); counts its room creations
  std::string playerName;      // empty until the title screen is left
  ui::screen screen = ui::screen::screenTitle;
  game::Lobby* lobby = nullptr;  // shared, may be absent
  store::DB* store = nullptr;    // shared, may be absent
  // The game of the room joined last; set by class selection, kept after the game ends.
  std::shared_ptr<game::GameSession> session;
  int64_t heroID = -1;         // this connection's hero in session (from AddPlayer); -1: none
  std::string roomCode;        // room created or joined last
  // This connection in roomCode's room, from the create or join until the lobby shows again or
  // the connection ends: the room leads the lobby and is never retired meanwhile.
  game::RoomHold roomHold;
  game::GameState gameState;   // last snapshot drawn by the game, shop and result screens
  ui::lobbyState lobbyState;
  classSelectState classState;
  int64_t targetCursor = 0;    // index into the monster list; moved by Tab, never reset
  bool pollPending = false;    // a tickMsg is on its way (at most one poll runs at a time)
  GameViewCache gameView;     // the game screen's drawing kept between frames
  tui::Sender self;            // this connection's program, which the store's answers wake
  // The result screen's rankings: asked for when the game ended, drawn once answered.
  std::shared_ptr<RankingsSlot> rankingsPending;  // the request in flight, or null
  ui::ResultWait resultWaiting = ui::ResultWait::resultWaitNone;
  std::vector<store::RunRecord> rankings;  // as last answered

  void Bind(tui::Sender sender) override { self = std::move(sender); }
  tui::Cmd Init() override;
  tui::Cmd Update(const tui::Msg& msg) override;
  std::string View() override;
  // The game screen's frame as its cache keeps it; the other screens as View draws them.
  std::string_view ViewText(std::string& scratch) override;
};

// A model on the title screen. A width or height of 0 becomes 80 or 24.
std::unique_ptr<Model> NewModel(int64_t width, int64_t height, std::string fingerprint,
                                game::Lobby* lobby, store::DB* store);

// A command that delivers a tickMsg pollInterval from now.
tui::Cmd pollState();

// pollState() unless a tick is already on its way to m (then none): keys pressed during a fight
// keep one poll running instead of starting another for every key.
tui::Cmd pollOnce(Model& m);

// True when the key's text is exactly one of names (case matters).
bool isKey(const tui::KeyMsg& key, std::initializer_list<std::string_view> names);
bool isEnter(const tui::KeyMsg& key);  // "enter" or code 13
bool isQuit(const tui::KeyMsg& key);   // "q", "ctrl+c" or code 3
bool isUp(const tui::KeyMsg& key);     // "up" or code -2
bool isDown(const tui::KeyMsg& key);   // "down" or code -3

}  // namespace umbervault::ui
