// The lobby screen: the list of rooms, create, join the selected room, or join by typing a
// four-letter code. The list is a window of the lobby's rooms that fits the terminal and
// follows the cursor: only the rows shown are fetched (a page of the lobby's order) and drawn,
// whatever the number of rooms. Runs on the connection's loop thread; the shared Lobby does
// its own locking and the rows here are copies, fetched again only when the window moves.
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
  std::vector<roomInfo> rooms;  // the rows shown, from lobby index first on, in lobby order
  int64_t first = 0;            // lobby index of rooms[0]
  int64_t total = 0;            // rooms in the lobby when the rows were fetched
  int64_t cursor = 0;           // lobby index of the selected room; 0 after every load
  int64_t pageRows = 0;         // rows the window had when they were fetched
  std::vector<std::string> drawn;  // per row of rooms: its line after the marker, as drawn
  bool joining = false;         // the code entry is open
  std::string codeInput;        // typed so far, upper case, printable ASCII, at most 4 bytes
};

// Rows of the room list that fit a terminal of height rows beside the header, the box, the
// code entry (when open) and the key help; at least 1.
int64_t lobbyListRows(const lobbyState& state, int64_t height);

// Longest code the entry accepts (room codes are four capital letters).
inline constexpr size_t codeLength = 4;

// Reloads the room list from the model's lobby (cursor back to 0); no lobby: unchanged.
void withRefreshedLobby(Model& m);

// Moves the window so that it fits the model's terminal and shows the cursor's row, and
// fetches its rows when it moved. After every key and window size on the lobby screen.
void scrollLobby(Model& m);

// Keys of the lobby screen and its code entry; never returns a command.
tui::Cmd updateLobby(Model& m, const tui::Msg& msg);

// The lobby screen. When the lobby has more rooms than fit, the rows around the cursor that
// fit height are shown and the box's last line says which rows of how many they are;
// otherwise the screen is the whole list.
std::string renderLobby(const lobbyState& state, int64_t width, int64_t height);

}  // namespace umbervault::ui
