// The spectator lobby: the rooms whose game is running (started, not over, a player connected to
// it), with code, name, floor, party size and phase, reloaded every second while it shows;
// Up/Down select, Enter watches, q / Ctrl+C leave. Runs on the connection's loop thread. The
// list is made of the lobby's room copies and one GetState snapshot per game shown, taken one
// lock at a time; nothing of it is live.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "game/lobby.h"
#include "game/session.h"
#include "tui/program.h"

namespace umbervault::ui {

struct SpectatorModel;

// One running game as the list shows it.
struct WatchRoom {
  std::string Code;
  std::string Name;  // as the room was named; cleaned and cut when drawn
  int64_t Floor = 1;
  int64_t Heroes = 0;
  game::GamePhase Phase = game::GamePhase::PhaseExploring;
  std::shared_ptr<game::GameSession> Session;  // the room's game (shared, never null here)
};

struct SpectatorLobbyState {
  std::vector<WatchRoom> rooms;  // newest room first
  int64_t cursor = 0;            // selected row
  int64_t top = 0;               // first row drawn (the list scrolls to keep the cursor shown)
  int64_t loads = 0;             // times the list was reloaded
};

// Columns of a room name in the list; longer names are cut.
inline constexpr int64_t watchNameColumns = 24;

// The phase as the list names it: "exploring", "fighting", "shop" ("over" for the result).
std::string_view phaseLabel(game::GamePhase phase);

// Reloads the list from lobby (no lobby: empty). The cursor stays on the room it was on while
// that room is listed, otherwise it keeps its row within the new list. Takes the lobby's read
// lock, then each running game's lock in turn, never two at once.
void refreshSpectatorLobby(SpectatorLobbyState& state, const game::Lobby* lobby);

// Rows of the list that fit a terminal of height rows (at least one).
int64_t visibleRows(int64_t height);

// Moves top so that the cursor's row is among the visible rows of a terminal height rows tall.
void keepCursorShown(SpectatorLobbyState& state, int64_t height);

// The refresh tick reloads the list; keys: Up/Down, Enter (watch the selected game), q / Ctrl+C
// (quit).
tui::Cmd updateSpectatorLobby(SpectatorModel& m, const tui::Msg& msg);

// The list screen, fitted to height rows; width is not used (the box is 63 columns wide).
std::string renderSpectatorLobby(const SpectatorLobbyState& state, int64_t width, int64_t height);

}  // namespace umbervault::ui
