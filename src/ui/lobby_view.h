// The lobby screen: the list of rooms as last loaded, create, join the selected room, or join
// by typing a four-letter code. Runs on the connection's loop thread; the shared Lobby does
// its own locking and the list here is a copy that does not follow later changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tui/program.h"

namespace umbervault::ui {

struct Model;

// One line of the room list, copied from the lobby's room record.
struct roomInfo {
  std::string Code;
  std::string Name;
  int64_t Players = 0;
  std::string Status;  // "Playing" or "Waiting"
};

struct lobbyState {
  std::vector<roomInfo> rooms;  // in the order the lobby listed them
  int64_t cursor = 0;           // selected room; 0 after every load
  bool joining = false;         // the code entry is open
  std::string codeInput;        // typed so far, upper case, printable ASCII, at most 4 bytes
};

// Longest code the entry accepts (room codes are four capital letters).
inline constexpr size_t codeLength = 4;

// Reloads the room list from the model's lobby (cursor back to 0); no lobby: unchanged.
void withRefreshedLobby(Model& m);

// Keys of the lobby screen and its code entry; never returns a command.
tui::Cmd updateLobby(Model& m, const tui::Msg& msg);

// The lobby screen; the size is not used.
std::string renderLobby(const lobbyState& state, int64_t width, int64_t height);

}  // namespace umbervault::ui
